// The page against the fake cloud service (a process of its own, real HTTP and websocket on
// 127.0.0.1), served from its own origin under the plug-in's Content-Security-Policy, with a fake
// native side that talks to the same service.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { startServer } from "./server.js";
import { startFakeCloud } from "./fakeCloud.js";
import { heldFullSizeCount, launchBrowser, openPage, pngDataUrl, screenshotPath, solidPng, waitForCalls } from "./helpers.js";

const account = { id: "user-1", email: "engineer@studio.example", account_id: "acc" };
const nativeScripts = [{ file: fileURLToPath(new URL("./fakeCloudNative.js", import.meta.url)), install: "installFakeCloudNative" }];

const projects = {
  projects: {
    p1: {
      id: "p1",
      title: "Album <b>2026</b>",
      versions: {
        v1: {
          id: "v1",
          title: "Mix 1",
          tracks: {
            t1: {
              id: "t1",
              title: "Drums",
              items: {
                a: { id: "a", type: "picture", position: 0, description: "Kick mic\nis the D112", inserted_at: "2026-12-14T09:30:00Z", url: { full: "https://cloud.test/a.jpg" } },
                b: { id: "b", type: "picture", position: 1, inserted_at: "2026-12-14T09:31:00Z", url: { full: "https://cloud.test/b.jpg" } },
              },
            },
          },
        },
      },
    },
    p2: { id: "p2", title: "Single", versions: { v9: { id: "v9", title: "Rough", tracks: {} } } },
  },
};
const thumbnails = { a: pngDataUrl(64, 40, [200, 60, 60]), b: pngDataUrl(40, 64, [60, 160, 60]) };
const fullSize = { a: pngDataUrl(320, 200, [220, 40, 40]), b: pngDataUrl(200, 320, [40, 180, 60]) };

let browser;
let server;
let cloud;

before(async () => {
  cloud = await startFakeCloud();
  server = await startServer({ serviceOrigins: [cloud.origin, cloud.socketOrigin], nativeScripts });
  await cloud.call("allowOrigin", { origin: server.origin });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await cloud?.close();
});

function pageConfig({ settings = {}, status = {}, parameters = {} } = {}) {
  return {
    settings: { baseUrl: cloud.origin, wsUrl: `${cloud.socketOrigin}/socket`, platform: "linux", ...settings },
    status: { internet: true, logged: false, ...status },
    parameters: { mode: 1, uniqueId: 23456, localTrackTitle: "Vocals", ...parameters },
    thumbnails,
    fullSize,
  };
}

const loggedIn = { settings: { userToken: "tok" }, status: { logged: true, userEmail: account.email, userAccountId: "acc" } };

async function eventsOf(kind) {
  return (await cloud.call("socketEvents")).filter((e) => e.kind === kind);
}

describe("login by QR code", () => {
  it("shows the service's code, logs in once the phone confirms it, and logs out", async () => {
    await cloud.call("addUser", { token: "jwt-qr", user: account });
    await cloud.call("setProjects", { projects });
    const { page, context, problems } = await openPage(browser, server, pageConfig());
    await page.getByRole("button", { name: "login" }).click();
    await page.locator("#login-code", { hasText: /\S/ }).waitFor();
    await page.locator("#login-qrcode").waitFor();
    const code = await page.locator("#login-code").textContent();
    assert.match(code, /^PAIR\d+$/);
    const size = await page.locator("#login-qrcode").evaluate((img) => [img.naturalWidth > 0, img.width, img.height]);
    assert.deepEqual(size, [true, 150, 150]);
    await page.screenshot({ path: screenshotPath("login-light.png") });

    // The page's calls come from its origin, preflighted, and name the attempt.
    const pairing = (await cloud.call("pairings")).find((p) => p.code === code);
    const generate = (await cloud.call("requests", { method: "POST", path: "/qrtoken/generate" })).at(-1);
    assert.equal(generate.headers.Origin, server.origin);
    assert.deepEqual(JSON.parse(generate.body), { request_id: pairing.requestId });
    assert.ok((await cloud.call("requests", { method: "OPTIONS", path: "/qrtoken/generate" })).length >= 1);

    await cloud.waitFor("requests", { method: "POST", path: "/qrtoken/validated" }, (r) => r.length >= 1);
    await cloud.call("confirmPairing", { code, jwt: "jwt-qr" });
    await waitForCalls(page, "loginWithToken", 1);
    await page.locator("#loginModal").waitFor({ state: "hidden" });
    await page.getByText(account.email).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__fake.callsOf?.("loginWithToken") ?? window.__fake.calls.filter((c) => c[0] === "loginWithToken")), [["loginWithToken", "jwt-qr"]]);

    await page.getByText(account.email).click();
    await page.getByText("Logout").click();
    await page.getByRole("button", { name: "login" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("cloud view", () => {
  it("picks project, version and track from the service, swaps in full-size pictures and saves descriptions", async () => {
    await cloud.call("addUser", { token: "tok", user: account });
    await cloud.call("setProjects", { projects });
    for (const colorScheme of ["light", "dark"]) {
      const { page, context, problems } = await openPage(browser, server, pageConfig(loggedIn), { colorScheme });
      await page.locator("#select-project option", { hasText: "Album <b>2026</b>" }).waitFor({ state: "attached" });
      await page.locator("#select-project").selectOption("p1");
      assert.equal(await page.locator("#select-version").inputValue(), "v1");
      await page.locator("#select-track").selectOption("t1");
      await page.locator("#cloud-picture-index").getByText("1 / 2").waitFor();

      // The thumbnail first, then the full-size picture the page asked for.
      await waitForCalls(page, "downloadPicture", 1);
      await page.waitForFunction((full) => document.querySelector("#zoomable").style.backgroundImage.includes(full.slice(-40)), fullSize.a);
      assert.equal(await page.locator("#cloud-description").inputValue(), "Kick mic\nis the D112");
      await page.waitForTimeout(300);
      await page.screenshot({ path: screenshotPath(`cloud-${colorScheme}.png`) });
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  it("sends descriptions and creations to the service and keeps a refused title", async () => {
    await cloud.call("addUser", { token: "tok", user: account });
    await cloud.call("setProjects", { projects });
    await cloud.call("clearRequests");
    const config = pageConfig({ ...loggedIn, parameters: { selectedProjectId: "p1", selectedVersionId: "v1", selectedTrackId: "t1" } });
    const { page, context } = await openPage(browser, server, config);
    await page.locator("#cloud-picture-index").getByText("1 / 2").waitFor();

    await page.locator("#cloud-description").fill("Kick mic\nis the Beta 91");
    const [edit] = await cloud.waitFor("requests", { method: "PUT", path: "/api/v1/pictures/a" }, (r) => r.length === 1);
    assert.deepEqual(JSON.parse(edit.body), { project_id: "p1", track_id: "t1", picture: { description: "Kick mic\nis the Beta 91" } });

    await page.locator("#create-project-open").click();
    await page.locator("#create-project-title").fill("  Live set ");
    await page.locator("#create-project-submit").click();
    const [created] = await cloud.waitFor("requests", { method: "POST", path: "/api/v1/projects/" }, (r) => r.length === 1);
    assert.deepEqual(JSON.parse(created.body), { project: { title: "Live set" } });
    await page.locator("#select-project option", { hasText: "Live set" }).waitFor({ state: "attached" });
    assert.equal(await page.locator("#create-project-title").inputValue(), "");

    await cloud.call("answer", { method: "POST", path: "/api/v1/tracks/", status: 500, body: { errors: { detail: "Internal" } } });
    await page.locator("#create-track-open").click();
    await page.locator("#create-track-title").fill("Bass");
    await page.locator("#create-track-submit").click();
    await page.locator(".toast .alert-error").waitFor();
    assert.equal(await page.locator("#create-track-title").inputValue(), "Bass");
    await cloud.call("clearAnswers");
    await context.close();
  });

  it("holds no full-size picture after switching to local mode", async () => {
    await cloud.call("addUser", { token: "tok", user: account });
    await cloud.call("setProjects", { projects });
    const config = pageConfig({ ...loggedIn, parameters: { selectedProjectId: "p1", selectedVersionId: "v1", selectedTrackId: "t1" } });
    const { page, context } = await openPage(browser, server, config);
    await page.locator("#cloud-picture-index").getByText("1 / 2").waitFor();
    await page.locator("#cloud-next-picture").click();
    await page.waitForFunction((full) => document.querySelector("#zoomable").style.backgroundImage.includes(full.slice(-40)), fullSize.b);
    assert.equal(await heldFullSizeCount(page), 2);
    // The switch shows the mode the native side answers with, which may come after the click.
    await page.locator("input.toggle").click();
    await page.locator("#local-track-title").waitFor();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c[0] === "sendLocalPictures").length > 0);
    await page.waitForTimeout(100);
    assert.equal(await heldFullSizeCount(page), 0);
    await context.close();
  });

  it("shows the read-only notices and locks the lists", async () => {
    await cloud.call("addUser", { token: "tok", user: account });
    await cloud.call("setProjects", { projects });
    const selection = { selectedProjectId: "p1", selectedVersionId: "v1", selectedTrackId: "t1" };
    const cases = [
      ["no-internet", "dark", { internet: false }, "alert-error"],
      ["another-account", "light", { fromAnotherAccount: true }, "alert-info"],
    ];
    for (const [name, colorScheme, status, look] of cases) {
      const config = pageConfig({ ...loggedIn, status: { ...loggedIn.status, ...status }, parameters: selection });
      const { page, context, problems } = await openPage(browser, server, config, { colorScheme });
      await page.locator(`[role=alert].${look}`).waitFor();
      await page.locator("#cloud-picture-index").getByText("1 / 2").waitFor();
      for (const id of ["#select-project", "#select-version", "#select-track"]) assert.equal(await page.locator(id).isDisabled(), true, `${name} ${id}`);
      assert.equal(await page.locator("#create-track-open").count(), 0);
      assert.equal(await page.locator("#create-project-open").count(), 1);
      await page.waitForTimeout(300);
      await page.screenshot({ path: screenshotPath(`cloud-${name}-${colorScheme}.png`) });
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  it("says what is wrong while the service is out of reach, and keeps a refused title in its open panel", async () => {
    const noInternet = "Can't connect to Kelvory. Please check your Internet connection.";
    await cloud.call("clearRequests");
    const config = {
      ...pageConfig({ settings: { userToken: "tok" }, status: { internet: false, logged: false }, parameters: { selectedProjectId: "p1", selectedVersionId: "v1", selectedTrackId: "t1" } }),
      projects,
      pictures: [{ id: "a", position: 0, dataUrl: thumbnails.a }],
    };
    const { page, context, problems } = await openPage(browser, server, config);
    await page.locator("[role=alert].alert-error").waitFor();

    // The switch cannot leave the pictures shown without a login, and says why.
    assert.equal(await page.locator("input.toggle").isDisabled(), true);
    assert.equal(await page.locator("#mode-toggle").getAttribute("data-tip"), noInternet);
    await page.locator("#mode-toggle").hover();
    await page.waitForTimeout(300);
    await page.screenshot({ path: screenshotPath("cloud-offline-mode-hint.png") });

    // The panel's field takes the focus; a refused creation leaves the panel open with the title
    // typed, beside a toast that says why.
    await page.locator("#create-project-open").click();
    await page.waitForFunction(() => document.activeElement?.id === "create-project-title");
    await page.keyboard.type("Live set");
    await page.locator("#create-project-submit").click();
    await page.locator(".toast .alert-error", { hasText: noInternet }).waitFor();
    assert.equal(await page.locator("#create-project-title").isVisible(), true);
    assert.equal(await page.locator("#create-project-title").inputValue(), "Live set");
    await page.screenshot({ path: screenshotPath("cloud-offline-create-refused.png") });
    await page.keyboard.press("Escape");
    await page.locator("#create-project-title").waitFor({ state: "hidden" });
    assert.equal((await cloud.call("requests", { method: "POST", path: "/api/v1/projects/" })).length, 0);

    // The login dialog tells that the service cannot be reached.
    await cloud.call("answer", { method: "POST", path: "/qrtoken/generate", action: "hangUp" });
    await page.getByRole("button", { name: "login" }).click();
    await page.locator("#login-unreachable", { hasText: noInternet }).waitFor();
    await page.screenshot({ path: screenshotPath("login-unreachable.png") });
    await cloud.call("clearAnswers");
    await page.keyboard.press("Escape");
    await page.locator("#loginModal").waitFor({ state: "hidden" });

    // Back in reach but logged out: the switch names the login instead.
    await page.evaluate(() => window.__fake.emit("statusUpdate", JSON.stringify({ status: { internet: true, logged: false } })));
    await page.locator("[role=alert].alert-warning").waitFor();
    assert.equal(await page.locator("#mode-toggle").getAttribute("data-tip"), "You are not logged in. This instance is in read-only mode.");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("tells of a newer plug-in version from the service 30 s after opening, and checks hourly", async () => {
    await cloud.call("clearRequests");
    await cloud.call("setPluginVersion", { number: 150, text: "1.5.0" });
    const context = await browser.newContext({ viewport: { width: 850, height: 650 } });
    const page = await context.newPage();
    // The page's time stands still from before it loads, so the waits count from its mounting.
    const start = new Date("2026-12-14T10:00:00Z").getTime();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
    server.setConfig({ ...pageConfig(), settings: { ...pageConfig().settings, versionNumber: "142", versionText: "1.4.2" } });
    await page.goto(server.origin + "/");
    await page.locator("#app > *").first().waitFor();
    const checks = async () => (await cloud.call("requests", { method: "GET", path: "/api/plugin-version" })).length;
    await page.clock.runFor(29999);
    assert.equal(await checks(), 0);
    await page.clock.runFor(1);
    await page.locator("#newer-version").waitFor();
    assert.equal(await page.locator("#newer-version").getAttribute("title"), "A new plugin version is available: v1.5.0");
    const [check] = await cloud.call("requests", { method: "GET", path: "/api/plugin-version" });
    assert.equal(check.target, "/api/plugin-version?os=linux");

    // The hourly check counts from the opening; an answer that is not newer takes the notice away.
    await cloud.call("setPluginVersion", { number: 142, text: "1.4.2" });
    await page.clock.runFor(3600000 - 30000 - 1);
    assert.equal(await checks(), 1);
    await page.clock.runFor(1);
    await page.locator("#newer-version").waitFor({ state: "detached" });
    assert.equal(await checks(), 2);
    await context.close();
  });
});

describe("relay socket after an outage", () => {
  it("a refresh during the reconnect wait connects at once", async () => {
    // The service refuses the token until it is back; the page's clock stands still, so only an
    // immediate reconnect can open the socket.
    const token = `late-${Date.now()}`;
    const tries = (count) =>
      cloud.waitFor("requests", { method: "GET", path: "/socket/websocket" }, (list) => list.filter((r) => r.target.includes(token)).length >= count, 5000);
    const config = pageConfig({ settings: { userToken: token }, status: loggedIn.status, parameters: { mode: 2 } });
    const context = await browser.newContext({ viewport: { width: 850, height: 650 } });
    const page = await context.newPage();
    const start = new Date("2026-12-14T10:00:00Z").getTime();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
    server.setConfig(config);
    await page.goto(server.origin + "/");
    await page.locator("#local-track-title").waitFor();
    await page.clock.runFor(300);
    await tries(1);
    // The refusal arrives and the first wait (1 s) runs out; the second try is refused too, and
    // its wait (5 s) is left running.
    await page.waitForTimeout(200);
    await page.clock.runFor(1000);
    await tries(2);
    await page.waitForTimeout(200);

    await cloud.call("addUser", { token, user: account });
    const opened = (await cloud.call("socketEvents")).filter((e) => e.kind === "open" && e.payload.token === token).length;
    await page.locator("#refresh-track-title").click();
    await page.clock.runFor(150);
    await cloud.waitFor("socketEvents", {}, (events) => events.filter((e) => e.kind === "open" && e.payload.token === token).length > opened, 5000);
    await page.clock.runFor(50);
    await page.locator("#connection-icons .text-emerald-700").nth(1).waitFor();
    assert.equal((await tries(3)).filter((r) => r.target.includes(token)).length, 3);
    await context.close();
  });
});

describe("relay socket in local mode", () => {
  it("joins both channels, relays pictures unchanged, follows the title, reconnects and closes", async () => {
    await cloud.call("addUser", { token: "tok", user: account });
    await cloud.call("addUser", { token: "tok2", user: account });
    await cloud.call("addFile", { path: "/files/r1.png", base64: solidPng(48, 32, [30, 90, 200]).toString("base64"), contentType: "image/png" });
    const before = (await cloud.call("socketEvents")).length;
    const since = async (kind) => (await cloud.call("socketEvents")).slice(before).filter((e) => kind === undefined || e.kind === kind);
    const waitSince = (predicate) =>
      cloud.waitFor("socketEvents", {}, (events) => predicate(events.slice(before)));

    const { page, context, problems } = await openPage(browser, server, pageConfig({ ...loggedIn, parameters: { mode: 2 } }));
    const outside = [];
    page.on("request", (request) => {
      const url = request.url();
      if (!url.startsWith(server.origin) && !url.startsWith(cloud.origin) && !url.startsWith(cloud.socketOrigin)) outside.push(url);
    });

    await waitSince((events) => events.filter((e) => e.kind === "join").length >= 2);
    const [opening] = await since("open");
    assert.deepEqual(opening.payload, { token: "tok", vsn: "2.0.0", origin: server.origin });
    const joins = await since("join");
    assert.deepEqual(
      joins.map((e) => [e.topic, e.payload]),
      [
        ["local:acc", { presence: true, instance_id: 23456, title: "Vocals" }],
        ["local_instance:acc_23456", {}],
      ],
    );
    await page.locator("#connection-icons .text-emerald-700").nth(1).waitFor();

    // A picture relayed by the service reaches the native side as sent and shows in the view.
    const picture = { url: `${cloud.origin}/files/r1.png`, format: "png", description: "From the phone", id: "ignored" };
    assert.equal(await cloud.call("push", { topic: "local_instance:acc_23456", event: "new_picture", payload: picture }), 1);
    await page.locator("#picture-index").getByText("1 / 1").waitFor();

    // Hostile payloads pass through untouched: the page itself fetches nothing they name.
    const hostile = [
      { url: "file:///etc/passwd", format: "jpeg" },
      { url: "https://foreign.example/p.jpg", format: "svg+xml\"><script>", description: "<img src=x onerror=alert(1)>" },
    ];
    for (const payload of hostile) await cloud.call("push", { topic: "local_instance:acc_23456", event: "new_picture", payload });
    await page.waitForFunction(() => window.__fake.relayed.length === 3);
    assert.deepEqual(await page.evaluate(() => window.__fake.relayed), [picture, ...hostile]);
    assert.deepEqual(
      (await page.evaluate(() => window.__fake.calls)).filter((c) => c[0] === "onlineLocalPictureReceived").map((c) => c[1]),
      [picture, ...hostile],
    );

    // A title change goes to the channel.
    await page.locator("#local-track-title").fill("Lead vocals");
    await waitSince((events) => events.some((e) => e.kind === "push" && e.event === "update_track"));
    assert.deepEqual((await since("push")).filter((e) => e.event === "update_track").map((e) => [e.topic, e.payload]), [["local:acc", { title: "Lead vocals" }]]);

    // Dropped by the service: back after the first reconnect wait, with both channels joined anew.
    await cloud.call("dropSockets");
    await waitSince((events) => events.filter((e) => e.kind === "open").length >= 2 && events.filter((e) => e.kind === "join").length >= 4);
    const rejoins = (await since("join")).slice(2).map((e) => [e.topic, e.payload]);
    assert.deepEqual(rejoins.sort(), [
      ["local:acc", { presence: true, instance_id: 23456, title: "Lead vocals" }],
      ["local_instance:acc_23456", {}],
    ].sort());

    // Logout leaves both channels and closes the socket; a new login opens one with its token.
    await page.getByText(account.email).click();
    await page.getByText("Logout").click();
    await waitSince((events) => events.filter((e) => e.kind === "close").length >= 2);
    const leaves = (await since("leave")).map((e) => e.topic).sort();
    assert.deepEqual(leaves, ["local:acc", "local_instance:acc_23456"]);

    await page.evaluate(() => window.__fake.functions.loginWithToken("tok2"));
    await waitSince((events) => events.filter((e) => e.kind === "open").length >= 3);
    assert.equal((await since("open")).at(-1).payload.token, "tok2");

    // Leaving local mode closes it.
    await page.locator("#picture-index").waitFor();
    await page.evaluate(() => window.__fake.functions.deleteLocalPicture("relayed-1"));
    // The box moves when the native side answers, not on the click itself.
    await page.locator("input.toggle").click();
    await page.waitForFunction(() => document.querySelector("input.toggle").checked);
    await waitSince((events) => events.filter((e) => e.kind === "close").length >= 3);

    assert.deepEqual(outside, []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
