// Starting what the browser tests drive: a native test program that serves a web view, and
// Debian's Chromium, headless, with a fresh profile. Never a downloaded browser.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

// Starts a program that prints "ROOT <root address>" and serves until its standard input closes.
export async function startNativeServer(program, args = []) {
  const child = spawn(program, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });

  const root = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the test server exited with ${code}`)));
    lines.on("line", (line) => {
      if (line.startsWith("ROOT ")) resolve(line.slice(5).trim());
    });
  });

  const exited = new Promise((resolve) => child.once("exit", resolve));

  return {
    root,
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
  };
}

export async function startBrowser() {
  const profile = await mkdtemp(join(tmpdir(), "kelvory-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 900, height: 650 },
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--no-first-run",
    ],
  });

  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
