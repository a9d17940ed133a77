import { describe, expect, it } from "vitest";
import { capturePreview, previewSize, type Size } from "../src/editor/previewCapture";
import { ToolError } from "../src/toolkit/types";

describe("previewSize", () => {
  it.each<[Size, Size]>([
    [
      { width: 1920, height: 1080 },
      { width: 512, height: 288 },
    ],
    [
      { width: 1080, height: 1920 },
      { width: 288, height: 512 },
    ],
    [
      { width: 512, height: 512 },
      { width: 512, height: 512 },
    ],
    [
      { width: 300, height: 120 },
      { width: 300, height: 120 },
    ],
    [
      { width: 10000, height: 4 },
      { width: 512, height: 1 },
    ],
  ])("%j -> %j", (source, expected) => {
    expect(previewSize(source)).toEqual(expected);
  });
});

describe("capturePreview", () => {
  /** An encoder whose output length is chosen per attempt, recording what was asked. */
  function encoder(lengths: Record<string, number>) {
    const asked: string[] = [];
    const encode = (size: Size, mimeType: string, quality?: number) => {
      const key = `${mimeType} ${size.width}x${size.height}${quality === undefined ? "" : ` q${quality}`}`;
      asked.push(key);
      return `data:${mimeType};base64,` + "x".repeat(lengths[key] ?? 0);
    };
    return { encode, asked };
  }
  const source = { width: 1024, height: 768 };

  it("keeps the PNG when it fits, without any prefix", () => {
    const { encode, asked } = encoder({ "image/png 512x384": 110_000 });
    const result = capturePreview(source, encode);
    expect(result.image).toEqual({ type: "image", mimeType: "image/png", data: "x".repeat(110_000) });
    expect(asked).toEqual(["image/png 512x384"]);
  });

  it("falls back to JPEG 0.76, then JPEG 0.76 at half size, then refuses", () => {
    const jpeg = encoder({ "image/png 512x384": 110_001, "image/jpeg 512x384 q0.76": 90_000 });
    expect(capturePreview(source, jpeg.encode)).toMatchObject({
      image: { mimeType: "image/jpeg" },
      size: { width: 512, height: 384 },
    });

    const half = encoder({
      "image/png 512x384": 200_000,
      "image/jpeg 512x384 q0.76": 110_001,
      "image/jpeg 256x192 q0.76": 50_000,
    });
    expect(capturePreview(source, half.encode)).toMatchObject({
      image: { mimeType: "image/jpeg" },
      size: { width: 256, height: 192 },
    });
    expect(half.asked).toEqual(["image/png 512x384", "image/jpeg 512x384 q0.76", "image/jpeg 256x192 q0.76"]);

    const none = encoder({
      "image/png 512x384": 400_000,
      "image/jpeg 512x384 q0.76": 300_000,
      "image/jpeg 256x192 q0.76": 110_001,
    });
    let error: unknown;
    try {
      capturePreview(source, none.encode);
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(ToolError);
    expect(error).toMatchObject({
      code: "PREVIEW_TOO_LARGE",
      message: "The preview frame exceeded the relay size limit.",
    });
  });

  it("never makes a side smaller than one pixel at half size", () => {
    const { encode, asked } = encoder({ "image/png 512x1": 999_999, "image/jpeg 512x1 q0.76": 999_999 });
    capturePreview({ width: 4096, height: 2 }, encode);
    expect(asked.at(-1)).toBe("image/jpeg 256x1 q0.76");
  });
});
