import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startServer } from "./server.js";
import { calls, heldFullSizeCount, launchBrowser, openPage, pngDataUrl, screenshotPath, solidPng, waitForCalls } from "./helpers.js";

const hostileDescription = '<img src=x onerror="window.__pwned=1">';

function threePictures() {
  return [
    {
      id: "p-red",
      position: 0,
      inserted_at: "2026-12-14T09:30:05Z",
      description: hostileDescription,
      local_path: "/home/user/Documents/Kelvory/23456/p-red.jpg",
      dataUrl: pngDataUrl(320, 200, [220, 40, 40]),
    },
    { id: "p-green", position: 1, inserted_at: "2026-12-14T09:31:00Z", dataUrl: pngDataUrl(200, 320, [40, 180, 60]) },
    { id: "p-blue", position: 2, inserted_at: "2026-12-14T09:32:00Z", description: "Blue\nboard", dataUrl: pngDataUrl(300, 300, [40, 60, 220]) },
  ];
}

let browser;
let server;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

describe("local view", () => {
  it("shows the pictures from the initialisation items, outside text as text, in both themes", async () => {
    for (const colorScheme of ["light", "dark"]) {
      const { page, context, problems } = await openPage(browser, server, { pictures: threePictures() }, { colorScheme });
      await page.locator("#picture-index").getByText("1 / 3").waitFor();
      assert.equal(await page.locator("#local-description").inputValue(), hostileDescription);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal(await page.locator("img").count(), 0);
      assert.equal(await page.locator("#local-track-title").inputValue(), "Vocals");
      const background = await page.locator("#zoomable").evaluate((e) => e.style.backgroundImage);
      assert.match(background, /^url\("data:image\/png;base64,/);
      // The answers to the start-up requests arrive 250 ms after mounting.
      await waitForCalls(page, "sendParameters", 1);
      await waitForCalls(page, "sendLocalPictures", 1);
      await page.waitForTimeout(100);
      await page.screenshot({ path: screenshotPath(`local-${colorScheme}.png`) });
      assert.deepEqual(problems, []);
      await context.close();
    }
  });
});

describe("local picture browser", () => {
  it("navigates with chevrons and keys, wrapping, but not while typing", async () => {
    const { page, context } = await openPage(browser, server, { pictures: threePictures() });
    const index = page.locator("#picture-index");
    await index.getByText("1 / 3").waitFor();
    await page.locator("#previous-picture").click();
    await index.getByText("3 / 3").waitFor();
    assert.equal(await page.locator("#local-description").inputValue(), "Blue\nboard");
    await page.keyboard.press("ArrowRight");
    await index.getByText("1 / 3").waitFor();
    await page.locator("#next-picture").click();
    await index.getByText("2 / 3").waitFor();
    assert.equal(await page.locator("#local-description").inputValue(), "");
    await page.locator("#local-description").focus();
    await page.keyboard.press("ArrowRight");
    await page.locator("#local-track-title").focus();
    await page.keyboard.press("ArrowLeft");
    assert.equal(await index.textContent(), "2 / 3");
    await context.close();
  });

  it("moves, rotates and opens pictures with the native functions", async () => {
    const { page, context } = await openPage(browser, server, { pictures: threePictures() });
    const index = page.locator("#picture-index");
    await index.getByText("1 / 3").waitFor();
    await page.getByTitle("Move up").click();
    await page.getByTitle("Move down").click();
    await index.getByText("2 / 3").waitFor();
    assert.deepEqual(await calls(page, "moveLocalPictureToPosition"), [["p-red", 1]]);
    await page.waitForFunction(() => window.__fake.pictures.map((p) => p.id).join() === "p-green,p-red,p-blue");
    // The moved picture stays the shown one.
    assert.equal(await page.locator("#local-description").inputValue(), hostileDescription);
    await page.getByTitle("Rotate -90°").click();
    await page.getByTitle("Rotate 90°").click();
    await page.getByTitle("Open in fullscreen").click();
    await page.getByTitle("Open in browser").click();
    await page.locator("#zoomable").dblclick();
    await page.locator("#next-picture").click();
    await index.getByText("3 / 3").waitFor();
    await page.getByTitle("Move down").click();
    assert.equal(await page.getByTitle("Open in browser").count(), 0);
    assert.deepEqual(await calls(page, "rotateLocalPicture"), [["p-red", false], ["p-red", true]]);
    assert.deepEqual(await calls(page, "openInFullscreen"), [["p-red"], ["p-red"]]);
    assert.deepEqual(await calls(page, "openToExternal"), [["file:///home/user/Documents/Kelvory/23456/p-red.jpg"]]);
    assert.deepEqual(await calls(page, "moveLocalPictureToPosition"), [["p-red", 1]]);
    await context.close();
  });

  it("turns the shown picture at once, counts a second click, and takes the turned picture without a jump", async () => {
    for (const colorScheme of ["light", "dark"]) {
      const { page, context, problems } = await openPage(browser, server, { pictures: threePictures() }, { colorScheme });
      await page.locator("#picture-index").getByText("1 / 3").waitFor();
      // A landscape picture with a red block in one corner (0 top-left, then clockwise), as JPEG;
      // turned ones carry their count as the native side writes it. The native side holds its
      // turned pictures back until the test sends them.
      await page.evaluate(() => {
        window.__corner = (width, height, corner, turns) => {
          const canvas = document.createElement("canvas");
          canvas.width = width;
          canvas.height = height;
          const g = canvas.getContext("2d");
          g.fillStyle = "rgb(30, 60, 220)";
          g.fillRect(0, 0, width, height);
          g.fillStyle = "rgb(230, 20, 20)";
          g.fillRect(corner === 1 || corner === 2 ? width * 0.75 : 0, corner >= 2 ? height * 0.75 : 0, width / 4, height / 4);
          const bytes = atob(canvas.toDataURL("image/jpeg", 0.9).split(",")[1]);
          const comment = turns ? `\xff\xfe\x00\x11Kelvory turns ${turns}` : "";
          return `data:image/jpeg;base64,${btoa(bytes.slice(0, 2) + comment + bytes.slice(2))}`;
        };
        window.__shown = async () => {
          const url = document.querySelector("#zoomable").style.backgroundImage.slice(5, -2);
          const image = new Image();
          image.src = url;
          await image.decode();
          const canvas = document.createElement("canvas");
          canvas.width = image.naturalWidth;
          canvas.height = image.naturalHeight;
          const g = canvas.getContext("2d");
          g.drawImage(image, 0, 0);
          const w = canvas.width, h = canvas.height;
          const probes = [[w / 8, h / 8], [w - w / 8, h / 8], [w - w / 8, h - h / 8], [w / 8, h - h / 8]];
          const corner = probes.findIndex(([x, y]) => g.getImageData(x, y, 1, 1).data[0] > 150);
          return { width: w > h ? "landscape" : "portrait", corner, url };
        };
        window.__fake.functions.rotateLocalPicture = () => true;
        window.__fake.pictures = [];
        window.__fake.addPicture({ id: "p", dataUrl: window.__corner(640, 400, 0, 0), inserted_at: "2026-12-14T09:30:05Z" });
      });
      await page.locator("#picture-index").getByText("1 / 1").waitFor();
      const shownAs = (width, corner) =>
        page.waitForFunction(
          async ([w, c]) => {
            const shown = await window.__shown();
            return shown.width === w && shown.corner === c;
          },
          [width, corner],
          { polling: 50 },
        );
      await shownAs("landscape", 0);

      const clicked = Date.now();
      await page.getByTitle("Rotate 90°").click();
      await shownAs("portrait", 1);
      const firstTurnShown = Date.now() - clicked;
      await page.getByTitle("Rotate 90°").click();
      await shownAs("landscape", 2);
      await page.screenshot({ path: screenshotPath(`local-turn-on-its-way-${colorScheme}.png`) });
      console.log(`turn shown by the page ${firstTurnShown} ms after the click (${colorScheme})`);

      // The first click's turned picture arrives: the second click's turn stays shown.
      const sendThumbnail = (turns, width, height, corner) =>
        page.evaluate(([t, w, h, c]) => {
          window.__fake.pictures[0].dataUrl = window.__corner(w, h, c, t);
          window.__fake.sendPictures();
          return window.__fake.pictures[0].dataUrl;
        }, [turns, width, height, corner]);
      await sendThumbnail(1, 400, 640, 1);
      await page.waitForTimeout(300);
      await shownAs("landscape", 2);

      // Both turns arrived: the native picture itself is shown, as it was.
      const arrived = await sendThumbnail(2, 640, 400, 2);
      await page.waitForFunction((url) => document.querySelector("#zoomable").style.backgroundImage.includes(url.slice(-40)), arrived);
      await shownAs("landscape", 2);
      assert.deepEqual(await calls(page, "rotateLocalPicture"), [["p", true], ["p", true]]);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  it("stores a description typed for a picture, also when the next picture is shown at once", async () => {
    const { page, context } = await openPage(browser, server, { pictures: threePictures() });
    await page.locator("#picture-index").getByText("1 / 3").waitFor();
    const description = page.locator("#local-description");
    await description.fill("Chorus");
    await description.fill("Chorus take 2");
    const [call] = await waitForCalls(page, "editLocalDescription", 1);
    assert.deepEqual(call, ["p-red", "Chorus take 2"]);
    await page.waitForFunction(() => window.__fake.pictures[0].description === "Chorus take 2");
    await description.fill("Verse");
    await page.locator("#next-picture").click();
    assert.deepEqual((await calls(page, "editLocalDescription"))[1], ["p-red", "Verse"]);
    assert.equal(await description.inputValue(), "");
    await page.waitForTimeout(1200);
    assert.equal((await calls(page, "editLocalDescription")).length, 2);
    assert.equal(await page.evaluate(() => window.__fake.pictures[1].description), undefined);
    await context.close();
  });

  it("stores every letter typed, in order, while large picture events keep the page busy", async () => {
    const { page, context, problems } = await openPage(browser, server, { pictures: threePictures() });
    await page.locator("#picture-index").getByText("1 / 3").waitFor();
    await waitForCalls(page, "sendLocalPictures", 1);
    await page.locator("#next-picture").click();
    await page.locator("#picture-index").getByText("2 / 3").waitFor();
    // A slow, large event: a full-size map of 5 MB, which the page takes a hundred or more
    // milliseconds to take in. One arrives with every stored description (its echo), and a few
    // more while the user types, as a rotation's maps do.
    await page.evaluate(() => {
      const fake = window.__fake;
      const fullSize = `data:image/png;base64,${"QUJD".repeat(600_000)}`;
      const sendLargeMap = () => fake.emit("cachedPicturesHDUpdate", JSON.stringify({ "p-green": fullSize, "p-blue": fullSize }));
      const store = fake.functions.editLocalDescription;
      fake.functions.editLocalDescription = (id, text) => {
        store(id, text);
        sendLargeMap();
      };
      let more = 3;
      window.__largeMaps = setInterval(() => more-- > 0 && sendLargeMap(), 900);
    });
    const description = page.locator("#local-description");
    await description.focus();
    const typed = "gtr check bridge";
    for (const [i, word] of typed.split(" ").entries()) {
      await page.keyboard.type(i === 0 ? word : ` ${word}`, { delay: 60 });
      // Each pause lets the text go to the native side and its echo come back while typing goes on.
      await page.waitForTimeout(1100);
    }
    await page.evaluate(() => clearInterval(window.__largeMaps));
    await page.waitForFunction((text) => window.__fake.pictures[1].description === text, typed, { timeout: 20000 });
    await page.waitForTimeout(1500);
    assert.equal(await page.evaluate(() => window.__fake.pictures[1].description), typed);
    assert.equal(await description.inputValue(), typed);
    // Every text sent was a prefix of the next one: no letter was lost on the way and none came back.
    const sent = (await calls(page, "editLocalDescription")).map(([, text]) => text);
    assert.ok(sent.length >= 2, JSON.stringify(sent));
    sent.forEach((text, i) => assert.ok(typed.startsWith(text) && (i === 0 || text.startsWith(sent[i - 1])), JSON.stringify(sent)));
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("deletes only after confirmation in the dialog", async () => {
    const { page, context } = await openPage(browser, server, { pictures: threePictures() });
    await page.locator("#picture-index").getByText("1 / 3").waitFor();
    const dialog = page.locator("#deleteModal");
    await page.getByTitle("Delete").click();
    await dialog.getByText("Are you sure you want to delete this picture?").waitFor();
    await dialog.getByRole("button", { name: "Cancel", exact: true }).click();
    await dialog.waitFor({ state: "hidden" });
    await page.getByTitle("Delete").click();
    await dialog.getByText("Delete picture").waitFor();
    await page.mouse.click(5, 5);
    await dialog.waitFor({ state: "hidden" });
    assert.deepEqual(await calls(page, "deleteLocalPicture"), []);
    await page.getByTitle("Delete").click();
    await dialog.getByRole("button", { name: "Delete", exact: true }).click();
    await dialog.waitFor({ state: "hidden" });
    await page.locator("#picture-index").getByText("1 / 2").waitFor();
    assert.deepEqual(await calls(page, "deleteLocalPicture"), [["p-red"]]);
    await context.close();
  });

  it("holds no full-size picture once the last picture is deleted", async () => {
    const pictures = threePictures().slice(0, 2).map((picture) => ({ ...picture, fullSize: picture.dataUrl }));
    const { page, context } = await openPage(browser, server, { pictures });
    await page.locator("#picture-index").getByText("1 / 2").waitFor();
    await page.waitForFunction(() => window.__fake.calls.some((c) => c[0] === "sendLocalPictures"));
    await page.waitForFunction(() => document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.global.cachedPicturesHD["p-green"]);
    for (const left of ["1 / 1", null]) {
      await page.getByTitle("Delete").click();
      await page.locator("#deleteModal").getByRole("button", { name: "Delete", exact: true }).click();
      if (left) await page.locator("#picture-index").getByText(left).waitFor();
    }
    await page.locator("#zoomable").waitFor({ state: "detached" });
    await page.waitForTimeout(100);
    assert.equal(await heldFullSizeCount(page), 0);
    await context.close();
  });

  it("adds pictures chosen from disk, each with its own id, and the same file again", async () => {
    const { page, context, problems } = await openPage(browser, server, {});
    assert.equal(await page.locator("#zoomable").count(), 0);
    const files = [
      { name: "one.png", mimeType: "image/png", buffer: solidPng(64, 48, [250, 200, 0]) },
      { name: "two.png", mimeType: "image/png", buffer: solidPng(48, 64, [0, 200, 250]) },
    ];
    let chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Add picture(s) from disk" }).click();
    await (await chooser).setFiles(files);
    let added = await waitForCalls(page, "addLocalPicture", 2);
    const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
    assert.match(added[0][0], uuid);
    assert.match(added[1][0], uuid);
    assert.notEqual(added[0][0], added[1][0]);
    assert.equal(added[0][1], `data:image/png;base64,${files[0].buffer.toString("base64")}`);
    assert.equal(added[1][1], `data:image/png;base64,${files[1].buffer.toString("base64")}`);
    await page.locator("#picture-index").getByText("1 / 2").waitFor();
    // The native side's toasts show, coloured by type, and go after 4 s.
    const toasts = page.locator(".toast .alert-success", { hasText: "Picture received" });
    await toasts.first().waitFor();
    assert.equal(await toasts.count(), 2);
    await page.screenshot({ path: screenshotPath("local-added-with-toasts.png") });
    chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Add picture(s) from disk" }).click();
    await (await chooser).setFiles(files.slice(0, 1));
    added = await waitForCalls(page, "addLocalPicture", 3);
    assert.equal(added[2][1], added[0][1]);
    await page.waitForFunction(() => document.querySelectorAll(".toast .alert").length === 0, null, { timeout: 8000 });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("sends the track title 1000 ms after the last change, and refreshes it", async () => {
    const { page, context } = await openPage(browser, server, {});
    const field = page.locator("#local-track-title");
    await field.fill("Lead");
    await field.fill("Lead vox");
    assert.deepEqual(await waitForCalls(page, "setLocalTrackTitle", 1), [["Lead vox"]]);
    await page.waitForTimeout(1200);
    assert.equal((await calls(page, "setLocalTrackTitle")).length, 1);
    await page.locator("#connection-icons").click();
    assert.deepEqual((await waitForCalls(page, "setLocalTrackTitle", 3)).slice(1), [["Lead vox_"], ["Lead vox"]]);
    await context.close();
  });
});

describe("nothing hides what the user clicks", () => {
  const showToasts = (page, count) =>
    page.evaluate((n) => {
      for (let i = 0; i < n; i++) window.__fake.emit("displayToast", JSON.stringify({ type: "success", message: `Picture received ${i}` }));
    }, count);

  // Each dialog of the local view with the click that opens it.
  const dialogOpeners = (page) => [
    ["#settingsModal", () => page.getByRole("button", { name: "Settings" }).click()],
    ["#loginModal", () => page.getByRole("button", { name: "login" }).click()],
    ["#deleteModal", () => page.getByTitle("Delete").click()],
  ];

  async function clickCentre(page, locator) {
    const box = await locator.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  }

  it("a real click reaches the cog, the login button and the add button under eight toasts", async () => {
    const { page, context } = await openPage(browser, server, {});
    const toasts = page.locator(".toast .alert");
    const underToasts = async (target) => {
      await showToasts(page, 8);
      await page.waitForFunction(() => document.querySelectorAll(".toast .alert").length >= 8);
      await clickCentre(page, target);
    };

    await underToasts(page.getByRole("button", { name: "Settings" }));
    await page.locator("#settingsModal[open]").waitFor();
    await page.screenshot({ path: screenshotPath("toasts-over-settings-light.png") });
    await page.keyboard.press("Escape");
    await page.locator("#settingsModal").waitFor({ state: "hidden" });

    await underToasts(page.getByRole("button", { name: "login" }));
    await page.locator("#loginModal[open]").waitFor();
    await page.locator("#loginModal").getByRole("button", { name: "X" }).click();
    await page.locator("#loginModal").waitFor({ state: "hidden" });

    const chooser = page.waitForEvent("filechooser", { timeout: 3000 });
    await underToasts(page.getByRole("button", { name: "Add picture(s) from disk" }));
    await chooser;

    // The toasts stay at the top right, over the bar.
    const box = await page.locator(".toast").boundingBox();
    assert.ok(box.y < 20 && box.x + box.width > 830, JSON.stringify(box));
    assert.ok((await toasts.count()) >= 8);
    await context.close();
  });

  it("the resize handle works while each dialog is open, and the dialog stays open", async () => {
    const { page, context } = await openPage(browser, server, { pictures: threePictures() });
    await page.locator("#picture-index").getByText("1 / 3").waitFor();
    const dialogs = dialogOpeners(page);
    for (const [id, open] of dialogs) {
      await open();
      await page.locator(`${id}[open]`).waitFor();
      const before = (await calls(page, "resizeEditor")).length;
      await page.mouse.move(850 - 6, 650 - 6);
      await page.mouse.down();
      await page.mouse.move(850 + 94, 650 + 44, { steps: 4 });
      await page.mouse.up();
      const sent = await waitForCalls(page, "resizeEditor", before + 1);
      assert.deepEqual(sent.at(-1), [950, 700], id);
      assert.equal(await page.locator(`${id}[open]`).count(), 1, id);
      await page.keyboard.press("Escape");
      await page.locator(id).waitFor({ state: "hidden" });
    }
    await context.close();
  });

  it("arrow keys leave the picture behind an open dialog alone", async () => {
    const { page, context } = await openPage(browser, server, { pictures: threePictures() });
    const index = page.locator("#picture-index");
    await index.getByText("1 / 3").waitFor();
    const dialogs = dialogOpeners(page);
    for (const [id, open] of dialogs) {
      await open();
      await page.locator(`${id}[open]`).waitFor();
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowLeft");
      assert.equal(await index.textContent(), "1 / 3", id);
      await page.keyboard.press("Escape");
      await page.locator(id).waitFor({ state: "hidden" });
    }
    await page.keyboard.press("ArrowLeft");
    await index.getByText("3 / 3").waitFor();
    await context.close();
  });

  it("two quick clicks on Move up move the same picture up two places", async () => {
    const colours = [[200, 40, 40], [40, 180, 60], [40, 60, 220], [220, 200, 40], [120, 40, 160]];
    const pictures = colours.map((rgb, i) => ({ id: `p${i}`, position: i, inserted_at: "2026-12-14T09:30:00Z", dataUrl: pngDataUrl(40, 30, rgb) }));
    const { page, context } = await openPage(browser, server, { pictures });
    const index = page.locator("#picture-index");
    await index.getByText("1 / 5").waitFor();
    await page.locator("#previous-picture").click();
    await index.getByText("5 / 5").waitFor();
    await page.evaluate(() => {
      const button = document.querySelector('[title="Move up"]');
      button.click();
      button.click();
    });
    await waitForCalls(page, "moveLocalPictureToPosition", 2);
    assert.deepEqual(await calls(page, "moveLocalPictureToPosition"), [["p4", 3], ["p4", 2]]);
    await page.waitForFunction(() => window.__fake.pictures.map((p) => p.id).join() === "p0,p1,p4,p2,p3");
    await index.getByText("3 / 5").waitFor();
    await page.getByTitle("Move up").click();
    await page.waitForFunction(() => window.__fake.pictures.map((p) => p.id).join() === "p0,p4,p1,p2,p3");
    await context.close();
  });
});

describe("page frame", () => {
  it("settings dialog sends only the last value of each delayed field and check boxes at once", async () => {
    const { page, context } = await openPage(browser, server, {});
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.locator("#settingsModal");
    await dialog.getByText("Save full resolution pictures locally").waitFor();
    assert.equal(await page.locator("#resizeMaxDimensionCloud").inputValue(), "1134");
    assert.equal(await page.locator("#resizeMaxDimensionLocal").inputValue(), "2268");
    await page.screenshot({ path: screenshotPath("settings-light.png") });
    await page.locator("#resizeMaxDimensionCloud").fill("1500");
    await page.locator("#resizeMaxDimensionCloud").fill("1600");
    await page.locator("#localSaveFolder").fill("/tmp/pictures");
    await page.locator("#localSave").check();
    assert.deepEqual(await calls(page, "editAppProperty"), [["localSave", true]]);
    await waitForCalls(page, "editAppProperty", 3);
    await page.waitForTimeout(1200);
    const sent = await calls(page, "editAppProperty");
    assert.deepEqual(sent.slice(1).sort(), [["localSaveFolder", "/tmp/pictures"], ["resizeMaxDimensionCloud", 1600]]);
    const settings = await page.evaluate(() => window.__fake.settings);
    assert.equal(settings.resizeMaxDimensionCloud, "1600");
    assert.equal(settings.localSave, "1");
    await dialog.getByRole("button", { name: "Close", exact: true }).click();
    await dialog.waitFor({ state: "hidden" });
    await context.close();
  });

  it("the mode switch is usable as canChangeMode says, and a refused switch leaves it as it was", async () => {
    let { page, context } = await openPage(browser, server, { status: { logged: false } });
    let toggle = page.locator("input.toggle");
    assert.equal(await toggle.isDisabled(), true);
    await context.close();

    ({ page, context } = await openPage(browser, server, { status: { logged: true, userEmail: "a".repeat(36) + "@x" } }));
    toggle = page.locator("input.toggle");
    await page.getByText("a".repeat(35) + "...").waitFor();
    assert.equal(await toggle.isDisabled(), false);
    await toggle.click();
    assert.deepEqual(await waitForCalls(page, "toggleMode", 1), [[1]]);
    await page.getByTitle("Click to sync").waitFor();
    assert.equal(await toggle.isChecked(), true);
    await context.close();

    ({ page, context } = await openPage(browser, server, { parameters: { mode: 1 }, refuseModeSwitch: true }));
    toggle = page.locator("input.toggle");
    await page.getByTitle("Click to sync").waitFor();
    assert.equal(await toggle.isChecked(), true);
    await toggle.click();
    assert.deepEqual(await waitForCalls(page, "toggleMode", 1), [[2]]);
    await page.waitForTimeout(300);
    assert.equal(await toggle.isChecked(), true);
    assert.equal(await page.getByTitle("Click to sync").count(), 1);
    await context.close();
  });

  it("the resize handle sends sizes while dragging, never below the minimum", async () => {
    const { page, context } = await openPage(browser, server, {});
    const handle = page.locator("#app > div > .resize-handle");
    const box = await handle.boundingBox();
    const x = box.x + 8;
    const y = box.y + 8;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 60, y + 40, { steps: 5 });
    await page.mouse.move(x + 150, y + 100, { steps: 5 });
    await page.mouse.up();
    let sent = await waitForCalls(page, "resizeEditor", 1);
    assert.deepEqual(sent.at(-1), [1000, 750]);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - 500, y - 400, { steps: 3 });
    await page.mouse.up();
    await page.waitForFunction((n) => window.__fake.calls.filter((c) => c[0] === "resizeEditor").length > n, sent.length);
    sent = await calls(page, "resizeEditor");
    assert.deepEqual(sent.at(-1), [600, 500]);
    await context.close();
  });
});
