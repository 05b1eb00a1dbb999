// A small static server for the built page, with the plug-in's Content-Security-Policy. It puts
// a fake native side, served from the same origin, in front of the page's own script, as the
// plug-in's page server does with the real bridge.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { bridgeItems } from "../tests/juceBridgeItems.js";

const here = fileURLToPath(new URL(".", import.meta.url));
export const distDir = process.env.KELVORY_WEB_DIST ?? join(here, "..", "dist");
const fakeNativeFile = join(here, "fakeNative.js");

export const contentSecurityPolicy = policyConnectingTo([]);

// The plug-in's policy; the page may also connect to the cloud service's origins.
function policyConnectingTo(serviceOrigins) {
  return (
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
    `connect-src ${["'self'", ...serviceOrigins].join(" ")}; base-uri 'none'; form-action 'none'; frame-ancestors 'none'`
  );
}

const mimeTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
};

// `serviceOrigins`: where the page may connect besides itself (a fake cloud service's http and
// ws origins). `nativeScripts`: scripts run after the fake native side is installed, each given
// as `{ file, install }`: the file and the name of its function, called with the same config.
export async function startServer({ serviceOrigins = [], nativeScripts = [] } = {}) {
  const policy = policyConnectingTo(serviceOrigins);
  const send = (response, status, type, body) => sendWithPolicy(response, status, type, body, policy);
  const state = { config: {} };
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    try {
      if (path === "/__fake__/native.js") {
        const config = JSON.stringify(state.config);
        let script = `const bridgeItems = ${JSON.stringify(bridgeItems)};\n`;
        script += `${await readFile(fakeNativeFile, "utf8")}\ninstallFakeNative(${config});\n`;
        for (const { file, install } of nativeScripts) script += `${await readFile(file, "utf8")}\n${install}(${config});\n`;
        return send(response, 200, "text/javascript", script);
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

function sendWithPolicy(response, status, type, body, policy) {
  response.writeHead(status, {
    "Content-Type": type,
    "Content-Security-Policy": policy,
    "Cache-Control": "no-store",
  });
  response.end(body);
}
