// The built page in WebKitGTK's MiniBrowser with the stand-in bridge, which
// posts what it made back to a loopback server of this process; and lottie-web
// (an independent player) in headless Chromium, driven over DevTools.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { inflateSync } from "node:zlib";

const here = fileURLToPath(new URL(".", import.meta.url));
// KT_DIST_DIR: a page built elsewhere (each build directory has its own).
export const dist = process.env.KT_DIST_DIR
  ? join(process.env.KT_DIST_DIR, "/")
  : fileURLToPath(new URL("../../../dist-desktop/", import.meta.url));
const browser = process.env.KT_MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const chromium = process.env.KT_CHROMIUM ?? "/usr/bin/chromium";
const lottieWeb = fileURLToPath(new URL("../../node_modules/lottie-web/build/player/lottie.min.js", import.meta.url));
const POLICY =
  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "font-src 'self' data: blob:; worker-src 'self' blob:; connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost https://kinetrope.app http://127.0.0.1:8787";
const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".wasm": "application/wasm",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".md": "text/markdown",
};
/** A browser silent this long has failed; each report starts the wait again, so long runs on a busy machine pass. */
const BROWSER_LIMIT_MS = 90_000;

export const pageAvailable = existsSync(browser) && existsSync(join(dist, "desktop.html")) && !!process.env.DISPLAY;
export const playerAvailable = pageAvailable && existsSync(chromium) && existsSync(lottieWeb);

/** The skip reason when a part is missing; under CTest (KT_DIST_DIR set) a missing part fails instead. */
export const skipUnless = (available, reason) => !available && !process.env.KT_DIST_DIR && reason;

/**
 * Serves `routes` (path to [type, body, headers]) plus the built page's files,
 * starts MiniBrowser on `path` and answers the JSON bodies posted to
 * /report/<kind>, by kind, once /report/done arrives.
 */
export async function runPage(path, routes) {
  const reports = {};
  let finish;
  let fail;
  let timer;
  const done = new Promise((resolve, reject) => ((finish = resolve), (fail = reject)));
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    if (req.method === "POST") {
      const chunks = [];
      req.on("data", (chunk) => chunks.push(chunk));
      req.on("end", () => {
        timer?.refresh();
        const kind = url.pathname.replace(/^\/report\//, "");
        if (kind === "done") finish();
        else (reports[kind] ??= []).push(JSON.parse(Buffer.concat(chunks).toString() || "{}"));
        res.writeHead(204).end();
      });
      return;
    }
    const route = routes[url.pathname];
    if (route) return res.writeHead(200, { "Content-Type": route[0], ...(route[2] ?? {}) }).end(route[1]);
    const file = normalize(join(dist, url.pathname));
    if (!file.startsWith(dist) || !existsSync(file)) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  // A home of its own: browsers started side by side never share WebKit's storage.
  const home = mkdtempSync(join(tmpdir(), "kt-webview-"));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
    MESA_SHADER_CACHE_DISABLE: "true",
  };
  const child = spawn(browser, ["--geometry=1280x800", `http://127.0.0.1:${server.address().port}${path}`], {
    stdio: "ignore",
    env,
  });
  child.on("exit", (code, signal) =>
    fail(new Error(`MiniBrowser ended (${code ?? signal}) before the page reported back`)),
  );
  timer = setTimeout(
    () =>
      fail(
        new Error(
          `the page reported ${reports.reply?.length ?? 0} steps, then nothing more within ${BROWSER_LIMIT_MS / 1000} s`,
        ),
      ),
    BROWSER_LIMIT_MS,
  );
  try {
    await done;
  } finally {
    clearTimeout(timer);
    child.removeAllListeners("exit");
    const exited = new Promise((resolve) =>
      child.exitCode !== null || child.signalCode !== null ? resolve() : child.once("exit", resolve),
    );
    child.kill();
    server.close();
    // Its helper processes may still write for a moment after it ended.
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5_000))]);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
  return reports;
}

/**
 * Loads the page with the given tool steps ([name, input] pairs) and answers
 * what it reported: replies, csp violations, errors and, after the steps, the
 * local projects as the page stored them.
 */
export async function runSteps(steps) {
  const html = readFileSync(join(dist, "desktop.html"), "utf8").replace(
    "<head>",
    '<head><script src="/stand-in-bridge.js"></script>',
  );
  const reports = await runPage("/desktop.html", {
    "/steps.json": ["application/json", JSON.stringify(steps)],
    "/stand-in-bridge.js": ["text/javascript", readFileSync(join(here, "stand-in-bridge.js"))],
    "/desktop.html": ["text/html", html, { "Content-Security-Policy": POLICY }],
  });
  return {
    replies: reports.reply ?? [],
    csp: reports.csp ?? [],
    errors: reports.error ?? [],
    projects: reports.projects?.[0] ?? [],
  };
}

// lottie-web's SVG renderer (its canvas renderer draws text only from glyph
// outlines embedded in the file), one frame at a time. The page offers no
// fonts of its own: a text's face comes from the document's font list.
const PLAYER_PAGE = `<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; overflow: hidden; } #stage { position: absolute; left: 0; top: 0; }
</style><script src="/lottie.js"></script></head><body><div id="stage"></div></body></html>`;

async function drawWithLottieWeb(job) {
  // The last frame's animation goes first: destroying it empties the container.
  window.__anim?.destroy();
  const stage = document.getElementById("stage");
  Object.assign(stage.style, { width: `${job.width}px`, height: `${job.height}px`, background: job.background });
  const anim = lottie.loadAnimation({
    container: stage,
    renderer: "svg",
    loop: false,
    autoplay: false,
    animationData: job.animation,
    rendererSettings: { preserveAspectRatio: "xMidYMid meet" },
  });
  await new Promise((resolve) => (anim.isLoaded ? resolve() : anim.addEventListener("DOMLoaded", resolve)));
  anim.goToAndStop(job.frame - job.animation.ip, true);
  window.__anim = anim;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

/** Frames drawn by lottie-web: one base64 PNG per job {animation, frame, width, height, background}. */
export async function playerFrames(jobs) {
  const { default: puppeteer } = await import("puppeteer-core");
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/player.html") return res.writeHead(200, { "Content-Type": "text/html" }).end(PLAYER_PAGE);
    if (url.pathname === "/lottie.js")
      return res.writeHead(200, { "Content-Type": "text/javascript" }).end(readFileSync(lottieWeb));
    const file = normalize(join(dist, url.pathname));
    if (!file.startsWith(dist) || !existsSync(file)) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const browserProcess = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    timeout: BROWSER_LIMIT_MS,
    protocolTimeout: BROWSER_LIMIT_MS,
    args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none"],
  });
  try {
    const page = await browserProcess.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.goto(`http://127.0.0.1:${server.address().port}/player.html`, {
      waitUntil: "load",
      timeout: BROWSER_LIMIT_MS,
    });
    const frames = [];
    for (const job of jobs) {
      await page.setViewport({ width: job.width, height: job.height, deviceScaleFactor: 1 });
      await page.evaluate(drawWithLottieWeb, job);
      if (errors.length) throw new Error(`lottie-web failed: ${errors.join("; ")}`);
      frames.push(
        await page.screenshot({
          type: "png",
          encoding: "base64",
          clip: { x: 0, y: 0, width: job.width, height: job.height },
        }),
      );
    }
    return frames;
  } finally {
    await browserProcess.close();
    server.close();
  }
}

/** Decodes an 8-bit, non-interlaced RGB or RGBA PNG into RGBA pixels. */
export function decodePng(base64) {
  const bytes = Buffer.from(base64, "base64");
  if (bytes.subarray(1, 4).toString() !== "PNG") throw new Error("not a PNG");
  let at = 8;
  let width = 0,
    height = 0,
    type = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.subarray(at + 4, at + 8).toString();
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (kind === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || body[12] !== 0 || (type !== 2 && type !== 6)) throw new Error("unsupported PNG");
    } else if (kind === "IDAT") data.push(body);
    at += 12 + length;
  }
  const channels = type === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const value = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? rows[y * stride + x - channels] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const paeth =
        Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c)
          ? a
          : Math.abs(p - b) <= Math.abs(p - c)
            ? b
            : c;
      const predicted = [0, a, b, (a + b) >> 1, paeth][filter];
      rows[y * stride + x] = (value + predicted) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    for (let k = 0; k < 3; k++) rgba[i * 4 + k] = rows[i * channels + k];
    rgba[i * 4 + 3] = channels === 4 ? rows[i * channels + 3] : 255;
  }
  return { width, height, rgba };
}

/** Share of pixels whose colour differs by more than `threshold` in some channel. */
export function differingShare(a, b, threshold) {
  if (a.width !== b.width || a.height !== b.height)
    throw new Error(`sizes differ: ${a.width}x${a.height} and ${b.width}x${b.height}`);
  let differing = 0;
  for (let i = 0; i < a.rgba.length; i += 4) {
    for (let k = 0; k < 3; k++) {
      if (Math.abs(a.rgba[i + k] - b.rgba[i + k]) > threshold) {
        differing++;
        break;
      }
    }
  }
  return differing / (a.width * a.height);
}

/** Pixels that differ from the background by more than `threshold`: the drawn ink. */
export function inkPixels(image, background, threshold = 40) {
  const points = [];
  for (let i = 0; i < image.width * image.height; i++) {
    if ([0, 1, 2].some((k) => Math.abs(image.rgba[i * 4 + k] - background[k]) > threshold))
      points.push([i % image.width, Math.floor(i / image.width)]);
  }
  return points;
}
