// Every view and dialog, in both themes: text passes axe-core's colour-contrast rule (4.5:1, also
// with the navigation bar's buttons and the trash icon hovered and focused), icons and the resize
// handle reach 3:1 by their computed colours. Screenshots of each state go to the artifacts.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startServer } from "./server.js";
import { launchBrowser, openPage, pngDataUrl, screenshotPath } from "./helpers.js";
import { colourContrast, textContrastViolations } from "./contrast.js";

const settle = (page) => page.waitForTimeout(350);

function localPictures() {
  return [
    { id: "p1", position: 0, inserted_at: "2026-12-14T09:30:05Z", description: "Kick", local_path: "/home/user/p1.jpg", dataUrl: pngDataUrl(320, 200, [220, 40, 40]) },
    { id: "p2", position: 1, inserted_at: "2026-12-14T09:31:05Z", dataUrl: pngDataUrl(200, 320, [40, 180, 60]) },
  ];
}

const cloudItem = (id, position, description) => ({
  id,
  type: "picture",
  position,
  description,
  inserted_at: "2026-12-14T09:30:00Z",
  url: { full: `https://cloud.test/${id}.jpg` },
});
const cloudProjects = {
  projects: {
    p1: {
      id: "p1",
      title: "Album",
      versions: { v1: { id: "v1", title: "Mix 1", tracks: { t1: { id: "t1", title: "Drums", items: { a: cloudItem("a", 0, "Kick mic\nD112"), b: cloudItem("b", 1) } } } } },
    },
  },
};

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

// Collects what is hard to read in each state of one page.
function readability(page, colorScheme) {
  const problems = [];
  return {
    problems,
    async text(state) {
      await settle(page);
      for (const violation of await textContrastViolations(page)) problems.push(`${state}: ${violation}`);
    },
    async graphics(state, selectors) {
      for (const selector of selectors) {
        const ratio = await colourContrast(page, selector);
        if (!(ratio >= 3)) problems.push(`${state}: ${selector} has ${ratio.toFixed(2)}:1`);
      }
    },
    async screenshot(name) {
      await page.screenshot({ path: screenshotPath(`readable-${name}-${colorScheme}.png`) });
    },
  };
}

for (const colorScheme of ["light", "dark"]) {
  describe(`readable in the ${colorScheme} theme`, () => {
    it("the local view, its dialogs, toasts, and the bar's buttons and the trash hovered and focused", async () => {
      const { page, context } = await openPage(browser, server, { pictures: localPictures() }, { colorScheme });
      await page.locator("#picture-index").getByText("1 / 2").waitFor();
      const check = readability(page, colorScheme);
      await page.evaluate(() => {
        for (const type of ["success", "error", "info"]) window.__fake.emit("displayToast", JSON.stringify({ type, message: `A toast of type ${type}` }));
      });
      await page.locator(".toast .alert").nth(2).waitFor();
      await check.text("local view with toasts");
      await check.graphics("local view", [
        "button[aria-label=Settings] svg",
        "[title=Delete] svg",
        "[title='Move up'] svg",
        "#connection-icons svg:nth-child(1)",
        "#connection-icons svg:nth-child(2)",
        ".tooltip svg",
        "#next-picture svg",
        "#app > div > .resize-handle",
      ]);
      await check.screenshot("local");

      const controls = [
        ["login button", page.getByRole("button", { name: "login" }), "button.btn-ghost svg"],
        ["cog", page.getByRole("button", { name: "Settings" }), "button[aria-label=Settings] svg"],
        ["trash", page.getByTitle("Delete"), "[title=Delete] svg"],
      ];
      for (const [name, control, icon] of controls) {
        await control.hover();
        await check.text(`${name} hovered`);
        await check.graphics(`${name} hovered`, [icon]);
        await check.screenshot(`${name.replace(" ", "-")}-hovered`);
        await page.mouse.move(400, 300);
        await control.focus();
        await check.text(`${name} focused`);
        await check.graphics(`${name} focused`, [icon]);
        await check.screenshot(`${name.replace(" ", "-")}-focused`);
        await control.blur();
      }

      // Each dialog's controls as opened (the first one focused), and hovered; the login dialog
      // without a service tells that it cannot connect.
      const dialogs = [
        ["settings", "#settingsModal", () => page.getByRole("button", { name: "Settings" }).click(), "#settingsModal [aria-label=Close]", "#settingsModal [aria-label=Close] svg"],
        ["login", "#loginModal", () => page.getByRole("button", { name: "login" }).click(), "#loginModal .modal-box button", "#login-unreachable svg"],
        ["delete", "#deleteModal", () => page.getByTitle("Delete").click(), "#deleteModal .btn-error", null],
      ];
      for (const [name, id, open, control, icon] of dialogs) {
        await open();
        await page.locator(`${id}[open]`).waitFor();
        if (name === "login") await page.locator("#login-unreachable").waitFor();
        const graphics = [`${id} .resize-handle`, ...(icon ? [icon] : [])];
        await check.text(`${name} dialog`);
        await check.graphics(`${name} dialog`, graphics);
        await check.screenshot(`${name}-dialog`);
        await page.locator(control).hover();
        await check.text(`${name} dialog, ${control} hovered`);
        await check.graphics(`${name} dialog, ${control} hovered`, graphics);
        await page.locator(control).focus();
        await check.text(`${name} dialog, ${control} focused`);
        await check.graphics(`${name} dialog, ${control} focused`, graphics);
        await check.screenshot(`${name}-dialog-control`);
        await page.keyboard.press("Escape");
        await page.locator(id).waitFor({ state: "hidden" });
        // Focus returns to the control that opened the dialog.
        await check.text(`after the ${name} dialog`);
      }
      assert.deepEqual(check.problems, []);
      await context.close();
    });

    it("the cloud view in each connection and login state, its panel and the account menu", async () => {
      const selection = { mode: 1, selectedProjectId: "p1", selectedVersionId: "v1", selectedTrackId: "t1" };
      const thumbnails = ["a", "b"].map((id, i) => ({ id, position: i, dataUrl: pngDataUrl(64, 40, [60 + i * 100, 90, 160]) }));
      const config = { parameters: selection, projects: cloudProjects, pictures: thumbnails, status: { logged: true, userEmail: "engineer@studio.example" } };
      const { page, context } = await openPage(browser, server, config, { colorScheme });
      await page.locator("#cloud-picture-index").getByText("1 / 2").waitFor();
      const check = readability(page, colorScheme);
      const statuses = [
        ["no internet", { internet: false, logged: true, userEmail: "engineer@studio.example" }],
        ["logged out", { internet: true, logged: false }],
        ["another account", { internet: true, logged: true, fromAnotherAccount: true, userEmail: "engineer@studio.example" }],
        ["logged in", { internet: true, logged: true, userEmail: "engineer@studio.example", lastSync: "2026-12-14T10:00:00Z" }],
      ];
      for (const [name, status] of statuses) {
        await page.evaluate((text) => window.__fake.emit("statusUpdate", text), JSON.stringify({ status }));
        await page.waitForFunction((n) => document.querySelectorAll("[role=alert]").length === n, name === "logged in" || name === "logged out" ? (name === "logged in" ? 0 : 1) : 1);
        await check.text(`cloud view, ${name}`);
        await check.graphics(`cloud view, ${name}`, ["#cloud-previous-picture svg", "[title='Open in fullscreen'] svg", "#app > div > .resize-handle"]);
        await check.screenshot(`cloud-${name.replace(" ", "-")}`);
      }
      await page.locator("#create-project-open").click();
      await page.locator("#create-project-title").waitFor();
      await check.text("create project panel");
      await check.screenshot("cloud-create-project");
      await page.getByText("engineer@studio.example").click();
      await page.getByText("Logout").waitFor();
      await check.text("account menu");
      await check.screenshot("cloud-account-menu");
      assert.deepEqual(check.problems, []);
      await context.close();
    });
  });
}
