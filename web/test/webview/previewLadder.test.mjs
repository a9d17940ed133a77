// The preview size ladder with real canvases in the real web view: the built
// page runs in WebKitGTK's MiniBrowser (needs a display, e.g. under
// `tests/support/with_xvfb.sh`) under the program's content security policy, with a stand-in
// bridge that drives the tools. Run after `npm run build`:
//   ../tests/support/with_xvfb.sh node --test test/webview/
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { dist, pageAvailable, runSteps, skipUnless } from "./harness.mjs";

function png(data) {
  const bytes = Buffer.from(data, "base64");
  assert.equal(bytes.subarray(1, 4).toString(), "PNG");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

function jpeg(data) {
  const bytes = Buffer.from(data, "base64");
  assert.equal(bytes.readUInt16BE(0), 0xffd8);
  for (let at = 2; at < bytes.length;) {
    const marker = bytes.readUInt16BE(at);
    if (marker >= 0xffc0 && marker <= 0xffc2)
      return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  throw new Error("no frame header");
}

/** A grid of rectangles in random colours: a frame that compresses badly. */
function noise(side, cell) {
  const items = [];
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let y = 0; y < side; y += cell) {
    for (let x = 0; x < side; x += cell) {
      items.push({
        ty: "gr",
        it: [
          {
            ty: "rc",
            d: 1,
            p: { a: 0, k: [x + cell / 2, y + cell / 2] },
            s: { a: 0, k: [cell, cell] },
            r: { a: 0, k: 0 },
          },
          { ty: "fl", c: { a: 0, k: [random(), random(), random(), 1] }, o: { a: 0, k: 100 }, r: 1 },
          {
            ty: "tr",
            p: { a: 0, k: [0, 0] },
            a: { a: 0, k: [0, 0] },
            s: { a: 0, k: [100, 100] },
            r: { a: 0, k: 0 },
            o: { a: 0, k: 100 },
          },
        ],
      });
    }
  }
  const ks = {
    o: { a: 0, k: 100 },
    r: { a: 0, k: 0 },
    p: { a: 0, k: [0, 0, 0] },
    a: { a: 0, k: [0, 0, 0] },
    s: { a: 0, k: [100, 100, 100] },
  };
  return {
    v: "5.12.0",
    fr: 30,
    ip: 0,
    op: 10,
    w: side,
    h: side,
    layers: [{ ty: 4, ip: 0, op: 10, st: 0, ks, shapes: items }],
  };
}

test(
  "preview captures walk the size ladder in the real web view",
  { skip: skipUnless(pageAvailable, "needs MiniBrowser, a display and a built page") },
  async () => {
    const example = JSON.parse(readFileSync(join(dist, "examples/blue-dot.json"), "utf8"));
    const reports = await runSteps([
      ["new_animation", { width: 1920, height: 1080, background: "#101820" }],
      ["add_shape_layer", { shape: "ellipse", size: [600, 600], fill: "#2F6BFF" }],
      ["preview", { action: "capture" }],
      ["import_animation", { lottie: example }],
      ["preview", { action: "capture", frame: 18 }],
      ["import_animation", { lottie: noise(1024, 8) }],
      ["preview", { action: "capture" }],
      ["new_animation", { width: 3, height: 2000 }],
      ["preview", { action: "capture" }],
    ]);
    assert.deepEqual(reports.csp, []);
    assert.deepEqual(reports.errors, []);
    const captures = reports.replies.filter((r) => r.name === "preview").map((r) => r.reply);
    assert.equal(captures.length, 4);
    for (const reply of captures) {
      assert.equal(reply.ok, true, JSON.stringify(reply));
      assert.equal(reply.content.length, 1);
      assert.ok(reply.content[0].data.length <= 110_000);
    }

    const [wide, square, noisy, thin] = captures;
    assert.deepEqual(png(wide.content[0].data), { width: 512, height: 288 });
    assert.deepEqual(wide.data, { frame: 0, width: 512, height: 288, mimeType: "image/png" });
    assert.deepEqual(png(square.content[0].data), { width: 512, height: 512 });
    // Noise is too big as PNG and as full-size JPEG, so it comes at half size.
    assert.equal(noisy.content[0].mimeType, "image/jpeg");
    assert.deepEqual(jpeg(noisy.content[0].data), { width: 256, height: 256 });
    assert.deepEqual(png(thin.content[0].data), { width: 1, height: 512 });
  },
);
