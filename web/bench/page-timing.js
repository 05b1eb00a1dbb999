// Timing of the built page with 47 pictures held, against the fake native side:
//  - from the root request to the first painted local view (the page shows the pictures of the
//    initialisation items at once; its own request for the pictures follows 250 ms after
//    mounting by design and is reported apart);
//  - from a click on the next-picture chevron to the next paint after the new full-size
//    picture has been decoded;
//  - from a click on "Rotate 90°" to the paint of the picture turned by the page, while the
//    native side's turned picture is still on its way (held back here), with every picture held
//    as a restored session holds them: 2268 px thumbnails, and the shown one's 12-megapixel
//    full-size picture.
// Also prints the size of the built page packed as a deflated zip archive.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startServer, distDir } from "../e2e/server.js";
import { launchBrowser, pngDataUrl } from "../e2e/helpers.js";

const pictureCount = 47;
const clicks = 20;
const turnClicks = 10;

function fullSizeJpegs(count) {
  const dir = mkdtempSync(join(tmpdir(), "kelvory-bench-"));
  try {
    const base = join(dir, "base.png");
    execFileSync("/usr/bin/convert", ["-seed", "7", "-size", "2268x1701", "plasma:", base]);
    const urls = [];
    for (let i = 0; i < count; i++) {
      const file = join(dir, `${i}.jpg`);
      execFileSync("/usr/bin/convert", [base, "-modulate", `100,100,${(i * 4) % 200}`, "-quality", "85", file]);
      urls.push(`data:image/jpeg;base64,${readFileSync(file).toString("base64")}`);
    }
    return urls;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function archiveSize() {
  const script = `
import io, os, sys, zipfile
root = sys.argv[1]
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for folder, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            info = zipfile.ZipInfo(os.path.relpath(path, root), (1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, open(path, "rb").read())
print(len(buffer.getvalue()))`;
  return Number(execFileSync("python3", ["-c", script, distDir]).toString().trim());
}

function twelveMegapixelJpeg() {
  const dir = mkdtempSync(join(tmpdir(), "kelvory-bench-"));
  try {
    const file = join(dir, "large.jpg");
    execFileSync("/usr/bin/convert", ["-seed", "9", "-size", "4032x3024", "plasma:", "-quality", "90", file]);
    return `data:image/jpeg;base64,${readFileSync(file).toString("base64")}`;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const fullSize = fullSizeJpegs(pictureCount);
const pictures = fullSize.map((_, i) => ({
  id: `bench-${String(i).padStart(2, "0")}`,
  position: i,
  inserted_at: new Date(Date.UTC(2026, 11, 14, 9, i)).toISOString(),
  description: `Picture ${i + 1}`,
  dataUrl: pngDataUrl(160, 120, [i * 5, 100, 200 - i * 3]),
}));

const server = await startServer();
const browser = await launchBrowser();
try {
  server.setConfig({ pictures });
  const context = await browser.newContext({ viewport: { width: 850, height: 650 } });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__firstView = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        const zoomable = document.getElementById("zoomable");
        if (!zoomable || !zoomable.style.backgroundImage.startsWith("url")) return;
        observer.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now())));
      });
      observer.observe(document, { childList: true, subtree: true, attributes: true });
    });
  });
  await page.goto(server.origin + "/");
  const firstView = await page.evaluate(() => window.__firstView);
  await page.waitForFunction(() => window.__fake.calls.some((c) => c[0] === "sendLocalPictures"));
  const picturesRequest = await page.evaluate(() => performance.now());
  await page.waitForFunction(
    (n) => document.getElementById("picture-index")?.textContent === `1 / ${n}`,
    pictureCount,
  );
  // The full-size pictures arrive later, by event, as after a restore.
  await page.evaluate((urls) => {
    window.__fake.pictures.forEach((picture, i) => (picture.fullSize = urls[i]));
    window.__fake.sendPictures();
  }, fullSize);
  await page.waitForFunction(() => document.getElementById("zoomable").style.backgroundImage.includes("image/jpeg"));

  const times = [];
  for (let i = 0; i < clicks; i++) {
    times.push(
      await page.evaluate(async () => {
        const zoomable = document.getElementById("zoomable");
        const before = zoomable.style.backgroundImage;
        const start = performance.now();
        document.getElementById("next-picture").click();
        await new Promise((resolve) => {
          const check = () => (zoomable.style.backgroundImage !== before ? resolve() : queueMicrotask(check));
          check();
        });
        const shown = performance.now();
        const image = new Image();
        image.src = zoomable.style.backgroundImage.slice(5, -2);
        await image.decode();
        const decoded = performance.now();
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const painted = performance.now();
        return { total: painted - start, shown: shown - start, decode: decoded - shown, paint: painted - decoded };
      }),
    );
  }

  // Turns: the thumbnails become 2268 px photos, the shown picture gets a 12-megapixel full-size one.
  const large = twelveMegapixelJpeg();
  await page.evaluate(
    ([urls, twelveMegapixels]) => {
      const shown = Number(document.getElementById("picture-index").textContent.split("/")[0]) - 1;
      window.__fake.pictures.forEach((picture, i) => {
        picture.dataUrl = urls[i];
        picture.fullSize = i === shown ? twelveMegapixels : urls[i];
      });
      window.__fake.functions.rotateLocalPicture = () => true;
      window.__fake.sendPictures();
    },
    [fullSize, large],
  );
  await page.waitForFunction((tail) => document.getElementById("zoomable").style.backgroundImage.includes(tail), large.slice(-64));
  const turns = [];
  for (let i = 0; i < turnClicks; i++) {
    turns.push(
      await page.evaluate(async () => {
        const zoomable = document.getElementById("zoomable");
        const before = zoomable.style.backgroundImage;
        const start = performance.now();
        document.querySelector("[title='Rotate 90°']").click();
        await new Promise((resolve) => {
          const check = () => (zoomable.style.backgroundImage !== before ? resolve() : setTimeout(check, 1));
          check();
        });
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        return performance.now() - start;
      }),
    );
  }
  await context.close();

  const size = archiveSize();
  console.log(`pictures held: ${pictureCount} (full size ${Math.round(fullSize[0].length / 1024)} KiB data URL each)`);
  console.log(`archive (deflated zip of the build): ${size} bytes, ${(size / 108689).toFixed(2)} of the reference 108689`);
  console.log(`root request to first painted local view: ${firstView.toFixed(1)} ms`);
  console.log(`page's own request for the pictures (250 ms after mounting by design): ${picturesRequest.toFixed(1)} ms after the root request at the latest`);
  const part = (key) => median(times.map((t) => t[key])).toFixed(1);
  console.log(
    `next-picture click to painted, decoded full-size picture: median ${part("total")} ms ` +
      `(background set ${part("shown")}, decode ${part("decode")}, paint ${part("paint")}), ` +
      `max ${Math.max(...times.map((t) => t.total)).toFixed(1)} ms over ${clicks} clicks`,
  );
  console.log(
    `"Rotate 90°" click to the painted picture turned by the page, 12-megapixel full size shown: median ` +
      `${median(turns).toFixed(1)} ms, max ${Math.max(...turns).toFixed(1)} ms over ${turnClicks} clicks ` +
      `(max / 1000 ms goal: ${(Math.max(...turns) / 1000).toFixed(2)})`,
  );
} finally {
  await browser.close();
  await server.close();
}
