// A small static server for the built page, with the plug-in's Content-Security-Policy. It puts
// a fake native side, served from the same origin, in front of the page's own script, as the
// plug-in's page server does with the real bridge.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
export const distDir = process.env.KELVORY_WEB_DIST ?? join(here, "..", "dist");
const fakeNativeFile = join(here, "fakeNative.js");

export const contentSecurityPolicy =
  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
  "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const mimeTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

export async function startServer() {
  const state = { config: {} };
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    try {
      if (path === "/__fake__/native.js") {
        const script = await readFile(fakeNativeFile, "utf8");
        return send(response, 200, "text/javascript", `${script}\ninstallFakeNative(${JSON.stringify(state.config)});\n`);
      }
      if (path === "/") {
        const html = await readFile(join(distDir, "index.html"), "utf8");
        return send(response, 200, "text/html", html.replace("<head>", '<head>\n<script src="/__fake__/native.js"></script>'));
      }
      const file = normalize(join(distDir, path));
      if (!file.startsWith(distDir + "/")) return send(response, 404, "text/plain", "");
      send(response, 200, mimeTypes[extname(file)] ?? "application/octet-stream", await readFile(file));
    } catch {
      send(response, 404, "text/plain", "");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    setConfig(config) {
      state.config = config;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

function send(response, status, type, body) {
  response.writeHead(status, {
    "Content-Type": type,
    "Content-Security-Policy": contentSecurityPolicy,
    "Cache-Control": "no-store",
  });
  response.end(body);
}
