import type { LottieAnimation, LottieLayer } from "./lottie";

// The player draws no text without fonts loaded into it, so the editor draws
// its own preview of text layers over the rendered frame: the text at its
// layer's position, size, fill colour and opacity.

function staticValue(property: unknown): unknown {
  if (!property || typeof property !== "object") return undefined;
  const k = (property as { k?: unknown }).k;
  if (Array.isArray(k) && k.length > 0 && typeof k[0] === "object" && k[0] !== null && "s" in k[0]) {
    return (k[0] as { s: unknown }).s;
  }
  return k;
}

function toNumberPair(value: unknown): [number, number] {
  if (Array.isArray(value) && typeof value[0] === "number" && typeof value[1] === "number") return [value[0], value[1]];
  return [0, 0];
}

function cssColor(rgb: unknown, alpha: number): string {
  const [r, g, b] = Array.isArray(rgb) ? rgb.map((c) => (typeof c === "number" ? c : 0)) : [0, 0, 0];
  const byte = (c: number) => Math.round(Math.min(1, Math.max(0, c)) * 255);
  return `rgba(${byte(r)}, ${byte(g)}, ${byte(b)}, ${Math.min(1, Math.max(0, alpha))})`;
}

/** The text document in effect at a frame: text keyframes hold until the next one. */
export function textDocumentAt(layer: LottieLayer, frame: number): Record<string, any> | null {
  const keyframes = layer.t?.d?.k;
  if (!Array.isArray(keyframes) || keyframes.length === 0) return null;
  const local = frame - (typeof layer.st === "number" ? layer.st : 0);
  let current = keyframes[0];
  for (const keyframe of keyframes) if (typeof keyframe?.t === "number" && keyframe.t <= local) current = keyframe;
  const doc = current?.s;
  return doc && typeof doc === "object" && typeof doc.t === "string" ? doc : null;
}

export function drawTextPreview(canvas: HTMLCanvasElement, animation: LottieAnimation, frame: number): void {
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  const scale = canvas.width / animation.w;
  // Lottie lists the top layer first; paint from the bottom up.
  for (const layer of [...animation.layers].reverse()) {
    if (layer.ty !== 5 || layer.hd === true || frame < layer.ip || frame >= layer.op) continue;
    const doc = textDocumentAt(layer, frame);
    if (!doc) continue;
    const [x, y] = toNumberPair(staticValue(layer.ks?.p));
    const opacityValue = staticValue(layer.ks?.o);
    const opacity = (typeof opacityValue === "number" ? opacityValue : 100) / 100;
    const size = (typeof doc.s === "number" ? doc.s : 48) * scale;
    const family = typeof doc.f === "string" && /manrope/i.test(doc.f) ? "Manrope" : "DM Sans";
    ctx.font = `${size}px "${family}", sans-serif`;
    ctx.fillStyle = cssColor(doc.fc, opacity);
    ctx.textAlign = doc.j === 1 ? "right" : doc.j === 2 ? "center" : "left";
    ctx.textBaseline = "alphabetic";
    const lineHeight = (typeof doc.lh === "number" ? doc.lh * scale : size * 1.2);
    String(doc.t)
      .split(/\r\n|\r|\n/)
      .forEach((line, index) => ctx.fillText(line, x * scale, y * scale + index * lineHeight));
  }
}
