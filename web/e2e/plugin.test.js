// The real native side: the built plug-in, loaded by the project's VST3 host, opens its window
// (on the virtual display the build runs this under), Chromium loads the page from the window's
// root address, and a picture posted to the LAN link appears in the page.
// The plug-in tells the root address to its browser program only: the module is loaded from a
// bundle of links to the built one whose browser program records the address and shows nothing
// (tests/integration/recording_browser.py), so that Chromium is the first to use it.
// Runs where the build passes the host program and the bundle.
import { after, before, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { launchBrowser, screenshotPath } from "./helpers.js";

const hostProgram = process.env.KELVORY_HOST;
// The bundle folder, without ".." parts: the host names the module after the folder.
const bundle = process.env.KELVORY_BUNDLE && resolve(process.env.KELVORY_BUNDLE);
const skip = !(hostProgram && bundle) && "no host program or bundle given";

const recordingBrowser = fileURLToPath(new URL("../../tests/integration/recording_browser.py", import.meta.url));

let host;
let home;
let browser;
// The browser context of the plug-in's page: it holds the cookie that the root's secret gave.
let pageContext;

// The built bundle as links in folder, but for its module (a copy) and its browser program (the recording one).
function recordingBundle(folder) {
  const copy = join(folder, basename(bundle));
  const link = (from, to) => {
    mkdirSync(to, { recursive: true });
    for (const entry of readdirSync(from, { withFileTypes: true })) {
      if (entry.isDirectory()) link(join(from, entry.name), join(to, entry.name));
      else if (entry.name === "kelvory-browser") symlinkSync(recordingBrowser, join(to, entry.name));
      // The host loads a module by its real path, and the module looks for its browser program
      // beside that path: the module must be a file of the bundle, not a link.
      else if (entry.name.endsWith(".so")) copyFileSync(join(from, entry.name), join(to, entry.name));
      else symlinkSync(join(from, entry.name), join(to, entry.name));
    }
  };
  link(bundle, copy);
  return copy;
}

function startHost() {
  home = mkdtempSync(join(tmpdir(), "kelvory-web-home-"));
  const addresses = join(home, "page-addresses");
  const child = spawn(hostProgram, ["--plugin", recordingBundle(home), "editor", "0"], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, HOME: home, AVAHI_COMPAT_NOWARN: "1", KELVORY_TEST_PAGE_LOG: addresses },
  });
  const exited = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
  const opened = new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the host exited with ${code}`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (!line.startsWith("{")) return;
      const message = JSON.parse(line);
      if ("pagePort" in message) resolve(message);
    });
  });
  const root = opened.then(async (message) => {
    assert.ok(message.onScreen, "the host has no display for the window");
    await until(() => readRecorded(addresses).length > 0, 60000);
    const [address] = readRecorded(addresses);
    assert.ok(address.startsWith(`http://127.0.0.1:${message.pagePort}/`), address);
    return address;
  });
  return { child, root, exited };
}

function readRecorded(file) {
  try {
    return readFileSync(file, "utf8").split("\n").slice(0, -1);
  } catch {
    return [];
  }
}

// The port of the LAN link: the host's listening socket in the link's range.
async function lanPort(pid) {
  for (let attempt = 0; attempt < 300; attempt++) {
    const listening = execFileSync("ss", ["-Hltnp"]).toString().split("\n");
    for (const line of listening) {
      if (!line.includes(`pid=${pid},`)) continue;
      const port = Number(line.trim().split(/\s+/)[3].split(":").pop());
      if (port >= 9000 && port <= 9998) return port;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("the LAN link did not start");
}

function postPicture(port, body) {
  return new Promise((resolve, reject) => {
    const text = JSON.stringify(body);
    const req = request(
      { host: "127.0.0.1", port, path: "/picture", method: "POST", headers: { "Content-Length": Buffer.byteLength(text) } },
      (res) => {
        let reply = "";
        res.on("data", (chunk) => (reply += chunk));
        res.on("end", () => resolve({ status: res.statusCode, reply }));
      },
    );
    req.on("error", reject);
    req.end(text);
  });
}

async function until(condition, timeoutMilliseconds) {
  const end = Date.now() + timeoutMilliseconds;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`not within ${timeoutMilliseconds} ms: ${condition}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function jpegDataUrl(colour) {
  const jpeg = execFileSync("/usr/bin/convert", ["-size", "96x64", `xc:${colour}`, "jpeg:-"]);
  return `data:image/jpeg;base64,${jpeg.toString("base64")}`;
}

before(async () => {
  if (skip) return;
  host = startHost();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (host) {
    host.child.kill("SIGTERM");
    assert.equal(await host.exited, 0);
  }
  if (home) rmSync(home, { recursive: true, force: true });
});

it("a picture posted on the LAN appears in the plug-in's page", { skip, timeout: 120000 }, async () => {
  const root = await host.root;
  assert.match(root, /^http:\/\/127\.0\.0\.1:\d+\/\?k=/);
  const port = await lanPort(host.child.pid);

  pageContext = await browser.newContext({ viewport: { width: 850, height: 650 } });
  const page = await pageContext.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => {
    if (/Content.Security.Policy|Refused to/i.test(message.text())) problems.push(message.text());
  });
  const fromNative = [];
  page.on("websocket", (socket) => socket.on("framereceived", ({ payload }) => fromNative.push(String(payload))));
  await page.goto(root);
  await page.getByText("Track title:").waitFor();
  await page.waitForFunction(() => document.querySelector("input.toggle") !== null);

  const description = "From the phone <img src=x onerror=alert(1)>";
  const answer = await postPicture(port, { id: "phone-1", picture: { dataUrl: jpegDataUrl("#dc2828") }, description });
  assert.deepEqual(answer, { status: 200, reply: "OK" });

  await page.locator("#picture-index").getByText("1 / 1").waitFor();
  assert.equal(await page.locator("#local-description").inputValue(), description);
  await page.locator(".toast .alert-success", { hasText: "A new picture has been received" }).waitFor();
  assert.equal(await page.locator("#picture-index ~ img, main img").count(), 0);

  // The picture drawn in the page is the posted one: sample its colour.
  const colour = await page.locator("#zoomable").evaluate(async (element) => {
    const image = new Image();
    image.src = element.style.backgroundImage.slice(5, -2);
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context2d = canvas.getContext("2d");
    context2d.drawImage(image, 0, 0);
    return Array.from(context2d.getImageData(image.width >> 1, image.height >> 1, 1, 1).data.slice(0, 3));
  });
  assert.ok(colour[0] > 190 && colour[1] < 70 && colour[2] < 70, String(colour));
  await page.screenshot({ path: screenshotPath("plugin-local-view.png") });

  // A description typed in the page reaches the native record and comes back by event.
  await page.locator("#local-description").fill("Snare close-up");
  // Stored once the native side's pictures event carries it back over the bridge.
  await until(() => fromNative.some((frame) => frame.includes("Snare close-up")), 30000);
  await page.reload();
  await page.locator("#picture-index").getByText("1 / 1").waitFor();
  await page.waitForFunction(() => document.getElementById("local-description").value === "Snare close-up");

  assert.deepEqual(problems, []);
  await page.close();
});

it("the root's secret opens the page once; the page's bridge reconnects and catches up", { skip, timeout: 120000 }, async () => {
  const root = await host.root;
  const port = await lanPort(host.child.pid);

  // The address read from somewhere else, in a browser without the page's cookie.
  const stranger = await browser.newContext();
  const refused = await (await stranger.newPage()).goto(root);
  assert.equal(refused.status(), 403);
  await stranger.close();

  const page = await pageContext.newPage();
  await page.goto(root);
  await page.locator("#picture-index").getByText("1 / 1").waitFor();
  await page.waitForTimeout(500); // the page's listeners are in place

  // Another connection with the page's cookie replaces the bridge: the server ends the page's.
  // Reconnecting fails until the test lets it through, so that a picture arrives in between.
  await page.evaluate(async () => {
    const RealWebSocket = window.WebSocket;
    window.WebSocket = class extends EventTarget {
      constructor() {
        super();
        this.readyState = 3;
        setTimeout(() => this.dispatchEvent(new Event("close")), 0);
      }
      send() {}
    };
    const other = new RealWebSocket(`ws://${location.host}/__juce__/bridge`);
    await new Promise((resolve) => other.addEventListener("open", resolve));
    window.letTheBridgeBack = () => {
      window.WebSocket = RealWebSocket;
      other.close();
    };
  });

  const answer = await postPicture(port, { id: "phone-2", picture: { dataUrl: jpegDataUrl("#2828dc") } });
  assert.deepEqual(answer, { status: 200, reply: "OK" });

  // A native call made while the bridge is down waits for it.
  await page.evaluate(() => {
    window.callCompleted = false;
    window.__JUCE__.backend.addEventListener("__juce__complete", ({ promiseId }) => {
      if (promiseId === 990001) window.callCompleted = true;
    });
    window.__JUCE__.backend.emitEvent("__juce__invoke", { name: "sendStatus", params: [], resultId: 990001 });
  });
  await page.waitForTimeout(300);
  assert.equal((await page.locator("#picture-index").textContent()).trim(), "1 / 1");
  assert.equal(await page.evaluate(() => window.callCompleted), false);

  await page.evaluate(() => window.letTheBridgeBack());
  await page.waitForFunction(() => window.callCompleted, null, { timeout: 5000 });
  await page.locator("#picture-index", { hasText: "/ 2" }).waitFor({ timeout: 5000 });
  await page.close();
});
