import { PREVIEW_TOO_LARGE_MESSAGE, ToolError, type PreviewImage } from "../toolkit/types";

/** The relay carries images up to this much base64 text. */
export const PREVIEW_BASE64_LIMIT = 110_000;
export const PREVIEW_MAX_SIDE = 512;
export const PREVIEW_JPEG_QUALITY = 0.76;

export interface Size {
  width: number;
  height: number;
}

/** Scales so the longer side is at most maxSide; never enlarges; each side at least 1 pixel. */
export function previewSize(source: Size, maxSide = PREVIEW_MAX_SIDE): Size {
  const longer = Math.max(source.width, source.height);
  const scale = longer > maxSide ? maxSide / longer : 1;
  return {
    width: Math.max(1, Math.round(source.width * scale)),
    height: Math.max(1, Math.round(source.height * scale)),
  };
}

/** Draws the frame at a size and encodes it; answers the data URL. */
export type FrameEncoder = (size: Size, mimeType: PreviewImage["mimeType"], quality?: number) => string;

export interface CapturedPreview {
  image: PreviewImage;
  size: Size;
}

function base64Of(dataUrl: string): string {
  const comma = dataUrl.indexOf(",");
  return comma < 0 ? dataUrl : dataUrl.slice(comma + 1);
}

/**
 * The size ladder: PNG at the preview size, then JPEG, then JPEG at half size;
 * whatever still exceeds the relay limit is refused.
 */
export function capturePreview(source: Size, encode: FrameEncoder): CapturedPreview {
  const full = previewSize(source);
  const half = { width: Math.max(1, Math.round(full.width / 2)), height: Math.max(1, Math.round(full.height / 2)) };
  const attempts: Array<{ size: Size; mimeType: PreviewImage["mimeType"]; quality?: number }> = [
    { size: full, mimeType: "image/png" },
    { size: full, mimeType: "image/jpeg", quality: PREVIEW_JPEG_QUALITY },
    { size: half, mimeType: "image/jpeg", quality: PREVIEW_JPEG_QUALITY },
  ];
  for (const attempt of attempts) {
    const data = base64Of(encode(attempt.size, attempt.mimeType, attempt.quality));
    if (data.length <= PREVIEW_BASE64_LIMIT) {
      return { image: { type: "image", mimeType: attempt.mimeType, data }, size: attempt.size };
    }
  }
  throw new ToolError("PREVIEW_TOO_LARGE", PREVIEW_TOO_LARGE_MESSAGE);
}

/** An encoder that paints the background and the frame onto a fresh canvas. */
export function canvasFrameEncoder(frame: CanvasImageSource, background: string): FrameEncoder {
  return (size, mimeType, quality) => {
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("The preview canvas has no 2D context.");
    ctx.fillStyle = background;
    ctx.fillRect(0, 0, size.width, size.height);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(frame, 0, 0, size.width, size.height);
    return canvas.toDataURL(mimeType, quality);
  };
}
