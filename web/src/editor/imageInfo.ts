// Pixel size of an image from its own header, so an imported picture gets its
// true size without decoding it.

function bytesOf(base64: string, count: number): Uint8Array {
  // Enough characters for `count` bytes; headers sit at the start.
  const text = base64.slice(0, Math.ceil(count / 3) * 4);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function imageSize(
  base64: string,
  mimeType: "image/png" | "image/jpeg",
): { width: number; height: number } | null {
  try {
    if (mimeType === "image/png") {
      const b = bytesOf(base64, 24);
      const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
      if (b.length < 24 || signature.some((v, i) => b[i] !== v)) return null;
      const read = (at: number) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
      return { width: read(16), height: read(20) };
    }
    // JPEG: walk the segments up to the first start-of-frame marker.
    const b = bytesOf(base64, Math.min(base64.length, 1 << 20) * 0.75);
    if (b[0] !== 0xff || b[1] !== 0xd8) return null;
    for (let at = 2; at + 9 < b.length;) {
      if (b[at] !== 0xff) return null;
      const marker = b[at + 1];
      const length = (b[at + 2] << 8) | b[at + 3];
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { height: (b[at + 5] << 8) | b[at + 6], width: (b[at + 7] << 8) | b[at + 8] };
      }
      at += 2 + length;
    }
    return null;
  } catch {
    return null;
  }
}
