import { deflateSync } from "node:zlib";
import { beforeEach, describe, expect, it } from "vitest";
import { layerBox } from "../src/editor/bounds";
import { EditorCore } from "../src/editor/core";
import { imageSize } from "../src/editor/imageInfo";
import { openToolSession, type ToolSession } from "./toolSession";

/** A real PNG of the given size, one grey pixel repeated. */
function png(width: number, height: number): string {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes: Buffer) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(8 + data.length + 4);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 0;
  const raw = Buffer.alloc((width + 1) * height, 0x80);
  for (let y = 0; y < height; y++) raw[y * (width + 1)] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]).toString("base64");
}

/** The start of a JPEG: start of image, an APP0 segment, then a baseline frame header. */
function jpegHeader(width: number, height: number): string {
  const app0 = [0xff, 0xe0, 0x00, 0x10, ...Buffer.from("JFIF\0"), 1, 1, 0, 0, 1, 0, 1, 0, 0];
  const sof = [0xff, 0xc0, 0x00, 0x0b, 8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0];
  return Buffer.from([0xff, 0xd8, ...app0, ...sof, 0xff, 0xd9]).toString("base64");
}

let call: ToolSession["call"];
let core: EditorCore;
let ok: ToolSession["ok"];
let errorOf: ToolSession["errorOf"];

beforeEach(async () => {
  ({ core, call, ok, errorOf } = await openToolSession());
});

describe("images", () => {
  it("reads the pixel size from PNG and JPEG headers", () => {
    expect(imageSize(png(300, 120), "image/png")).toEqual({ width: 300, height: 120 });
    expect(imageSize(jpegHeader(640, 480), "image/jpeg")).toEqual({ width: 640, height: 480 });
    expect(imageSize(png(3, 3), "image/jpeg")).toBeNull();
    expect(imageSize("bm90IGFuIGltYWdl", "image/png")).toBeNull();
  });

  it("takes image data with or without a data: URL prefix, and names a prefix of another type", async () => {
    const made = await ok("add_image_layer", { data: `data:image/png;base64,${png(20, 10)}`, mimeType: "image/png" });
    expect(made).toMatchObject({ imageSize: { width: 20, height: 10 } });
    expect(core.document!.animation.assets![0].p).toBe(`data:image/png;base64,${png(20, 10)}`);
    await ok("replace_image", {
      layerId: made.createdLayerId,
      data: `data:image/png;base64,${png(30, 10)}`,
      mimeType: "image/png",
    });
    expect(core.document!.animation.assets![0].p).toBe(`data:image/png;base64,${png(30, 10)}`);
    expect(
      await errorOf("add_image_layer", { data: `data:image/jpeg;base64,${png(20, 10)}`, mimeType: "image/png" }),
    ).toEqual({
      code: "INVALID_INPUT",
      message: "data is a data: URL of image/jpeg, but mimeType is image/png.",
    });
  });

  it("embeds a picture as a centred image layer and replaces it keeping its shown width", async () => {
    const made = await ok("add_image_layer", { data: png(200, 100), mimeType: "image/png", width: 400 });
    expect(made).toMatchObject({
      imageSize: { width: 200, height: 100 },
      scale: 200,
      layers: [{ type: "image", name: "Image" }],
    });
    const anim = core.document!.animation;
    expect(anim.assets).toEqual([
      { id: "image_1", w: 200, h: 100, u: "", p: `data:image/png;base64,${png(200, 100)}`, e: 1 },
    ]);
    expect(anim.layers[0].ks.a.k).toEqual([100, 50, 0]);

    await ok("replace_image", { layerId: made.createdLayerId, data: png(100, 100), mimeType: "image/png" });
    const layer = core.document!.animation.layers[0];
    expect(layer.ks.s.k).toEqual([400, 400, 100]);
    expect(core.document!.animation.assets![0]).toMatchObject({ w: 100, h: 100 });

    const copy = (await ok("duplicate_layer", { layerId: made.createdLayerId })).createdLayerId;
    await ok("replace_image", { layerId: copy, data: png(50, 50), mimeType: "image/png", keepSize: false });
    const assets = core.document!.animation.assets!;
    expect(assets.map((a) => [a.id, a.w])).toEqual([
      ["image_1", 100],
      ["image_2", 50],
    ]);
    expect(await call("add_image_layer", { data: png(2, 2), mimeType: "image/jpeg" })).toEqual({
      ok: false,
      error: { code: "INVALID_INPUT", message: "data is not a readable JPEG image." },
    });
  });

  it.each<[object, { width: number; height: number }]>([
    [{ fit: "contain" }, { width: 540, height: 1080 }],
    [{ fit: "cover" }, { width: 1080, height: 2160 }],
    [{ fit: "stretch" }, { width: 1080, height: 1080 }],
    [{ width: 100 }, { width: 100, height: 200 }],
    [
      { width: 100, height: 50 },
      { width: 100, height: 50 },
    ],
  ])("sizes an image layer with %j", async (change, shownSize) => {
    const id = (await ok("add_image_layer", { data: png(100, 200), mimeType: "image/png", position: [10, 10] }))
      .createdLayerId;
    const done = await ok("edit_image_layer", { layerId: id, ...change });
    expect(done.shownSize).toEqual(shownSize);
    if ("fit" in change) expect(done.position).toEqual([540, 540]);
  });
});

describe("import_svg", () => {
  const SVG =
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"><rect width="40" height="20" stroke="#000" stroke-width="2" fill="#2F6BFF"/></svg>';

  it("fits the drawing to width in its shapes, so the layer's own scale starts at 100 %", async () => {
    const made = await ok("import_svg", { svg: SVG, width: 400, position: [500, 300] });
    expect(made.size).toEqual({ width: 400, height: 200 });
    const layer = core.document!.animation.layers.find((l) => l.ln === made.createdLayerId)!;
    expect(layer.ks.s.k).toEqual([100, 100, 100]);
    // At 100 % the drawing covers the width asked for, centred on position.
    expect(layerBox(core.document!.animation, layer)).toEqual({
      box: { left: 300, top: 200, right: 700, bottom: 400 },
    });
    // The stroke grows with the drawing.
    expect(layer.shapes[0].it.find((i: any) => i.ty === "st").w.k).toBeCloseTo(20);
  });

  it("keeps the drawing's own size without width", async () => {
    const made = await ok("import_svg", { svg: SVG });
    expect(made.size).toEqual({ width: 40, height: 20 });
    expect(core.document!.animation.layers[0].ks.s.k).toEqual([100, 100, 100]);
  });
});
