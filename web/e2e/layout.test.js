import { it } from "node:test";
import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { distDir } from "./server.js";

it("the build is one page, one icon, one hashed script and one hashed style sheet", async () => {
  assert.deepEqual((await readdir(distDir)).sort(), ["assets", "index.html", "kelvory.svg"]);
  const files = await readdir(join(distDir, "assets"));
  assert.equal(files.length, 2);
  const assets = [files.find((name) => name.endsWith(".css")), files.find((name) => name.endsWith(".js"))];
  assert.match(assets[0], /^index-[\w-]{8}\.css$/);
  assert.match(assets[1], /^index-[\w-]{8}\.js$/);
  const html = await readFile(join(distDir, "index.html"), "utf8");
  assert.ok(html.includes(`src="/assets/${assets[1]}"`));
  assert.ok(html.includes(`href="/assets/${assets[0]}"`));
  assert.ok(html.includes('href="/kelvory.svg"'));
  assert.ok(html.includes('<html lang="en">') && html.includes("<title>Kelvory</title>"));
  // Nothing inline: no script or style element with content, no style attributes.
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>|<style|style=/);
  const script = await readFile(join(distDir, "assets", assets[1]), "utf8");
  // The run-time build of the framework: no template compiler in the page.
  assert.doesNotMatch(script, /compileToFunction|new Function\(/);
});
