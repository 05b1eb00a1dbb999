// Readability checks on the page as rendered: axe-core's colour-contrast rule for text, and
// contrast ratios from computed colours for icons and the resize handle, which axe does not check.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The colour-contrast violations of the page as it is now, one line each.
export async function textContrastViolations(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: "rule", values: ["color-contrast"] } });
    return result.violations.flatMap((violation) => violation.nodes.map((node) => `${node.target.join(" ")}: ${node.failureSummary}`));
  });
  return violations.map((line) => line.replace(/\s+/g, " "));
}

// The contrast ratio of an element's colour (an icon's strokes, the handle's stripes) against
// what is painted under its centre, the open dialog's backdrop included.
export function colourContrast(page, selector) {
  return page.evaluate((target) => {
    const element = document.querySelector(target);
    const context = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
    const rgba = (css) => {
      context.clearRect(0, 0, 1, 1);
      context.fillStyle = css;
      context.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
      return { r, g, b, a: a / 255 };
    };
    const over = (top, below) => ({
      r: top.r * top.a + below.r * (1 - top.a),
      g: top.g * top.a + below.g * (1 - top.a),
      b: top.b * top.a + below.b * (1 - top.a),
      a: 1,
    });
    const luminance = ({ r, g, b }) => {
      const channel = (value) => {
        const c = value / 255;
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const box = element.getBoundingClientRect();
    const x = Math.min(box.left + box.width / 2, innerWidth - 1);
    const y = Math.min(box.top + box.height / 2, innerHeight - 1);
    const white = { r: 255, g: 255, b: 255, a: 1 };
    let under = document.elementsFromPoint(x, y).filter((e) => e !== element && !element.contains(e)).reverse();
    let background = over(rgba(getComputedStyle(document.documentElement).backgroundColor || "white"), white);
    const modal = under.find((e) => e.matches("dialog:modal"));
    if (modal) {
      // The hit test does not reach the page below an open modal dialog, and the root's own
      // colour then is not what shows: what the page shows there is the theme's page colour.
      background = over(rgba(getComputedStyle(document.documentElement).getPropertyValue("--color-base-100")), white);
      under = under.slice(under.indexOf(modal));
    }
    for (const e of under) {
      // A modal dialog's backdrop, when shown, is painted between the page and the dialog.
      const backdrop = e.matches("dialog:modal") && getComputedStyle(e, "::backdrop");
      if (backdrop && backdrop.display !== "none") background = over(rgba(backdrop.backgroundColor), background);
      background = over(rgba(getComputedStyle(e).backgroundColor), background);
    }
    const foreground = over(rgba(getComputedStyle(element).color), background);
    const [light, dark] = [luminance(foreground), luminance(background)].sort((p, q) => q - p);
    return (light + 0.05) / (dark + 0.05);
  }, selector);
}
