// The fake cloud service (tests/fake-cloud), run as a process of its own and driven by one JSON
// command per line. KELVORY_FAKE_CLOUD names the built program; ctest sets it.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync } from "node:fs";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const defaultProgram = fileURLToPath(new URL("../../build/tests/fake-cloud/kelvory-fake-cloud", import.meta.url));

export async function startFakeCloud() {
  const program = process.env.KELVORY_FAKE_CLOUD ?? defaultProgram;
  if (!existsSync(program))
    throw new Error(`The fake cloud service ${program} is missing: build the target kelvory-fake-cloud or set KELVORY_FAKE_CLOUD`);

  const child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const pending = new Map();
  let nextId = 1;
  let started;
  const ready = new Promise((resolve, reject) => {
    started = resolve;
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`the fake cloud service ended (${code})`)));
  });

  lines.on("line", (line) => {
    const message = JSON.parse(line);
    if (started) {
      started(message);
      started = null;
      return;
    }
    const waiting = pending.get(message.id);
    pending.delete(message.id);
    if (message.error) waiting?.reject(new Error(message.error));
    else waiting?.resolve(message.result);
  });

  const { port, origin } = await ready;
  const call = (op, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      child.stdin.write(`${JSON.stringify({ id, op, ...args })}\n`);
    });

  return {
    origin,
    socketOrigin: `ws://127.0.0.1:${port}`,
    call,
    async waitFor(op, args, predicate, timeoutMs = 10000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const result = await call(op, args);
        if (predicate(result)) return result;
        if (Date.now() > end) throw new Error(`fake cloud: ${op} never met the condition: ${JSON.stringify(result)}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    async close() {
      child.stdin.end();
      if (child.exitCode === null) await once(child, "exit");
    },
  };
}
