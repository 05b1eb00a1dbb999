import { chromium } from "playwright-core";
import { mkdirSync } from "node:fs";
import { deflateSync, crc32 } from "node:zlib";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const artifactsDir = process.env.KELVORY_WEB_ARTIFACTS ?? fileURLToPath(new URL("./artifacts/", import.meta.url));
mkdirSync(artifactsDir, { recursive: true });

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

// A new page (in a fresh context) on the server's root, with CSP violations and page errors
// collected in `problems`.
export async function openPage(browser, server, config, { colorScheme = "light", viewport } = {}) {
  server.setConfig(config);
  const context = await browser.newContext({ colorScheme, viewport: viewport ?? { width: 850, height: 650 } });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (/Content.Security.Policy|Refused to/i.test(message.text())) problems.push(message.text());
  });
  await page.goto(server.origin + "/");
  await page.waitForFunction(() => window.__fake && document.querySelector("#app > *"));
  return { page, context, problems };
}

export function calls(page, name) {
  return page.evaluate((n) => window.__fake.calls.filter((c) => c[0] === n).map((c) => c.slice(1)), name);
}

export async function waitForCalls(page, name, count) {
  await page.waitForFunction(
    ([n, k]) => window.__fake.calls.filter((c) => c[0] === n).length >= k,
    [name, count],
  );
  return calls(page, name);
}

export function screenshotPath(name) {
  return join(artifactsDir, name);
}

// A plain PNG of one colour.
export function solidPng(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3).fill(Buffer.from([r, g, b]))]);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(pixels)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

export function pngDataUrl(width, height, rgb) {
  return `data:image/png;base64,${solidPng(width, height, rgb).toString("base64")}`;
}

// How many full-size pictures the page's store holds.
export function heldFullSizeCount(page) {
  return page.evaluate(
    () => Object.keys(document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.global.cachedPicturesHD).length,
  );
}
