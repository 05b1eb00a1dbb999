// The page server and bridge as a browser sees them: the test page of the compiled-in archive,
// loaded by headless Chromium from the root address of a native web view with test functions.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { startBrowser, startNativeServer } from "./browserSupport.mjs";

let server;
let browser;

before(async () => {
  server = await startNativeServer(process.env.KELVORY_TEST_SERVER);
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  assert.equal(await server?.stop(), 0);
});

async function openPage() {
  const page = await browser.context.newPage();
  const violations = [];
  page.on("console", (message) => {
    if (message.type() === "error") violations.push(message.text());
  });
  await page.goto(server.root);
  await page.waitForFunction(() => window.bridgePage !== undefined);
  return { page, violations };
}

test("the page loads with its initialisation data and the user scripts", async () => {
  const { page } = await openPage();

  const data = await page.evaluate(() => window.__JUCE__.initialisationData);
  assert.deepEqual(data.appProperties, ['{"mode": "2"}']);
  assert.deepEqual(data.cachedPictures, ["{}"]);
  assert.deepEqual(data.description, ["</script><script>window.injected = true;</script>\u2028 line"]);
  assert.deepEqual(data.__juce__functions, ["add", "echo", "emitTestEvent", "setVisible", "pageLoaded"]);
  assert.deepEqual(data.__juce__platform, ["linux"]);
  for (const name of ["__juce__registeredGlobalEventIds", "__juce__sliders", "__juce__toggles", "__juce__comboBoxes"])
    assert.deepEqual(data[name], [], name);

  assert.equal(await page.evaluate(() => window.userScriptRan), true);
  assert.equal(await page.evaluate(() => window.injected), undefined);

  // The description is shown as text, not markup.
  const shown = await page.locator("dd").nth(1).textContent();
  assert.ok(shown.includes("</script><script>window.injected = true;</script>"), shown);
  assert.equal(await page.locator("dd script").count(), 0);
  await page.close();
});

test("native calls complete with their results and events reach the page", async () => {
  const { page } = await openPage();

  assert.equal(await page.evaluate(() => window.bridgePage.call("add", 2, 40)), 42);
  assert.deepEqual(await page.evaluate(() => window.bridgePage.call("echo", "a", { b: [1, null] }, true)),
                   ["a", { b: [1, null] }, true]);

  // A call for a function the native side lacks never completes; the bridge goes on.
  const missing = await page.evaluate(() => Promise.race([
    window.bridgePage.call("missing").then(() => "completed"),
    new Promise((resolve) => setTimeout(() => resolve("no completion"), 300)),
  ]));
  assert.equal(missing, "no completion");

  await page.evaluate(() => window.bridgePage.call("emitTestEvent", "héllo \u2028 </script>"));
  await page.waitForFunction(() => window.bridgePage.events.length === 1);
  assert.deepEqual(await page.evaluate(() => window.bridgePage.events),
                   [{ eventId: "bridgeTestEvent", payload: "héllo \u2028 </script>" }]);

  // While the component is hidden, events are dropped; calls still complete.
  assert.equal(await page.evaluate(() => window.bridgePage.call("setVisible", false)), true);
  await page.evaluate(() => window.bridgePage.call("emitTestEvent", "dropped"));
  await page.evaluate(() => window.bridgePage.call("setVisible", true));
  await page.evaluate(() => window.bridgePage.call("emitTestEvent", "shown"));
  await page.waitForFunction(() => window.bridgePage.events.length === 2);
  assert.equal(await page.evaluate(() => window.bridgePage.events[1].payload), "shown");
  await page.close();
});

test("the framework's front-end library works unchanged over the bridge", async () => {
  const { page } = await openPage();
  const library = join(process.cwd(), "node_modules", "juce-framework-frontend-mirror");

  // Served as files of the page's own origin, as a built web app would carry them.
  await page.route("**/library/*.js", async (route) => {
    const name = new URL(route.request().url()).pathname.split("/").pop();
    await route.fulfill({ contentType: "text/javascript", body: await readFile(join(library, name), "utf8") });
  });

  const results = await page.evaluate(async () => {
    const juce = await import("/library/index.js");
    const add = juce.getNativeFunction("add");
    const received = new Promise((resolve) => window.__JUCE__.backend.addEventListener("bridgeTestEvent", resolve));
    await juce.getNativeFunction("emitTestEvent")({ from: "library" });
    return { sum: await add(1.5, 2), event: await received };
  });

  assert.deepEqual(results, { sum: 3.5, event: { from: "library" } });
  await page.close();
});

test("the page's policy blocks inline scripts", async () => {
  const { page, violations } = await openPage();

  const blocked = await page.evaluate(() => new Promise((resolve) => {
    document.addEventListener("securitypolicyviolation", (event) => resolve(event.violatedDirective), { once: true });
    const script = document.createElement("script");
    script.textContent = "window.inlineRan = true;";
    document.body.append(script);
  }));

  assert.match(blocked, /^script-src/);
  assert.equal(await page.evaluate(() => window.inlineRan), undefined);
  assert.ok(violations.some((text) => text.includes("Content Security Policy")), violations.join("\n"));
  await page.close();
});

test("a page of another origin cannot open the bridge", async () => {
  const page = await browser.context.newPage();
  await page.goto("about:blank");
  const port = new URL(server.root).port;

  const outcome = await page.evaluate((port) => new Promise((resolve) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/__juce__/bridge`);
    socket.onopen = () => resolve("opened");
    socket.onclose = () => resolve("refused");
  }), port);
  assert.equal(outcome, "refused");

  await page.close();
});

test("screenshots of the page in both colour schemes", async (t) => {
  const folder = process.env.KELVORY_SCREENSHOTS;
  if (!folder) return t.skip("no screenshot folder given");

  await mkdir(folder, { recursive: true });
  const { page } = await openPage();
  await page.evaluate(() => window.bridgePage.callEveryFunction());

  for (const colorScheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme });
    await page.screenshot({ path: join(folder, `bridge-page-${colorScheme}.png`), fullPage: true });
  }

  await page.close();
});
