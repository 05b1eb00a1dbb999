// The archive compiled into the plug-in holds exactly the built page, and packing the same build
// again gives the same bytes. Runs where the build passes the archive's path.
import { it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { distDir } from "./server.js";

const archive = process.env.KELVORY_WEB_ARCHIVE;
const packer = process.env.KELVORY_WEB_PACKER;

const listing = `
import sys, zipfile, json
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps([[i.filename, i.compress_type, z.read(i).hex()] for i in z.infolist()]))`;

function entries(zipPath) {
  return JSON.parse(execFileSync("python3", ["-c", listing, zipPath], { maxBuffer: 64 << 20 }).toString());
}

it("the plug-in's archive holds the built page, reproducibly", { skip: !archive && "no archive given" }, () => {
  const packed = entries(archive);
  const names = packed.map(([name]) => name);
  assert.equal(names.length, 5);
  assert.deepEqual(names.slice(0, 3), ["index.html", "kelvory.svg", "assets/"]);
  assert.match(names.slice(3).find((name) => name.endsWith(".css")), /^assets\/index-[\w-]{8}\.css$/);
  assert.match(names.slice(3).find((name) => name.endsWith(".js")), /^assets\/index-[\w-]{8}\.js$/);
  for (const [name, , hex] of packed) {
    if (name.endsWith("/")) assert.equal(hex, "");
    else assert.equal(Buffer.from(hex, "hex").toString("latin1"), readFileSync(join(distDir, name)).toString("latin1"), name);
  }

  const folder = mkdtempSync(join(tmpdir(), "kelvory-archive-"));
  try {
    execFileSync("python3", [packer, distDir, join(folder, "again.zip"), join(folder, "again.c"), "kelvoryWebArchive"]);
    assert.ok(readFileSync(join(folder, "again.zip")).equals(readFileSync(archive)));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
