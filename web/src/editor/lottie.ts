// Reading and tidying Lottie JSON: the checks an imported file must pass, the
// layer indices and ids every held animation has (ids: `ids.ts`), and the
// compact summaries the tools answer.

import { freshIdMarks, missingIds, type IdMarks } from "./ids";

export type LottieLayer = Record<string, any> & {
  ty: number;
  ind?: number;
  parent?: number;
  ln?: string;
  nm?: string;
  ip: number;
  op: number;
};

export interface LottieAnimation {
  v: string;
  fr: number;
  ip: number;
  op: number;
  w: number;
  h: number;
  nm?: string;
  ddd?: number;
  assets?: Array<Record<string, any>>;
  layers: LottieLayer[];
  markers?: unknown[];
  [key: string]: unknown;
}

export const LAYER_TYPE_NAMES: Record<number, string> = {
  0: "precomp",
  1: "solid",
  2: "image",
  3: "null",
  4: "shape",
  5: "text",
  6: "audio",
};

export function layerTypeName(ty: number): string {
  return LAYER_TYPE_NAMES[ty] ?? "unsupported";
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** Names the first reason the value is not an animation this editor can open, or null. */
export function lottieProblem(value: unknown): string | null {
  if (value === null || typeof value !== "object" || Array.isArray(value))
    return "The animation must be a Lottie JSON object.";
  const anim = value as Record<string, unknown>;
  for (const key of ["w", "h"] as const) {
    if (!isFiniteNumber(anim[key]) || (anim[key] as number) < 1 || (anim[key] as number) > 16384) {
      return `The animation's ${key === "w" ? "width (w)" : "height (h)"} must be a number from 1 to 16384.`;
    }
  }
  if (!isFiniteNumber(anim.fr) || anim.fr <= 0 || anim.fr > 240)
    return "The animation's frame rate (fr) must be a number above 0 and at most 240.";
  if (!isFiniteNumber(anim.ip) || !isFiniteNumber(anim.op))
    return "The animation needs numeric in and out frames (ip, op).";
  if ((anim.op as number) <= (anim.ip as number))
    return "The animation's out frame (op) must be after its in frame (ip).";
  if (!Array.isArray(anim.layers)) return "The animation needs a layers array.";
  if (anim.assets !== undefined && !Array.isArray(anim.assets)) return "The animation's assets must be an array.";
  const checkLayers = (layers: unknown[], where: string): string | null => {
    for (let i = 0; i < layers.length; i++) {
      const layer = layers[i] as Record<string, unknown>;
      if (layer === null || typeof layer !== "object" || Array.isArray(layer))
        return `${where}[${i}] must be an object.`;
      if (!isFiniteNumber(layer.ty)) return `${where}[${i}] needs a numeric layer type (ty).`;
      if (!isFiniteNumber(layer.ip) || !isFiniteNumber(layer.op))
        return `${where}[${i}] needs numeric in and out frames (ip, op).`;
      if (layer.shapes !== undefined && !Array.isArray(layer.shapes)) return `${where}[${i}].shapes must be an array.`;
    }
    return null;
  };
  const problem = checkLayers(anim.layers, "layers");
  if (problem) return problem;
  for (const [index, asset] of ((anim.assets as unknown[]) ?? []).entries()) {
    if (asset === null || typeof asset !== "object") return `assets[${index}] must be an object.`;
    const layers = (asset as Record<string, unknown>).layers;
    if (layers !== undefined) {
      if (!Array.isArray(layers)) return `assets[${index}].layers must be an array.`;
      const inner = checkLayers(layers, `assets[${index}].layers`);
      if (inner) return inner;
    }
  }
  return null;
}

export type ItemPath = Array<string | number>;

/** One field to set: the item at `path` (from the animation) gets `value` in `key`. */
export interface FieldWrite {
  path: ItemPath;
  key: "ln" | "ind";
  value: string | number;
}

/** Makes the writes; `root` is the animation or a draft of it. */
export function applyWrites(root: LottieAnimation, writes: readonly FieldWrite[]): void {
  for (const { path, key, value } of writes) {
    let item: any = root;
    for (const step of path) item = item[step];
    item[key] = value;
  }
}

/**
 * Gives every layer without one an index (see `missingLayerIndices`) and every
 * item without a good unique id one (see `missingIds`). Mutates and answers
 * the animation.
 */
export function tidyAnimation(anim: LottieAnimation, marks: IdMarks = freshIdMarks()): LottieAnimation {
  applyWrites(anim, [...missingLayerIndices(anim), ...missingIds(anim, marks)]);
  return anim;
}

/** Parent links in Lottie go by `ind`: an index unique in its list for each layer without one. */
export function missingLayerIndices(anim: LottieAnimation): FieldWrite[] {
  const writes: FieldWrite[] = [];
  const list = (layers: LottieLayer[], path: ItemPath) => {
    let used: Set<number> | null = null;
    let next = 1;
    layers.forEach((layer, i) => {
      if (isFiniteNumber(layer.ind)) return;
      used ??= new Set(layers.map((l) => l.ind).filter((n): n is number => isFiniteNumber(n)));
      while (used.has(next)) next++;
      used.add(next);
      writes.push({ path: [...path, i], key: "ind", value: next });
    });
  };
  list(anim.layers, ["layers"]);
  (anim.assets ?? []).forEach((asset, i) => {
    if (Array.isArray(asset.layers)) list(asset.layers as LottieLayer[], ["assets", i, "layers"]);
  });
  return writes;
}

export interface LayerSummary {
  id: string;
  name: string;
  type: string;
  parentId: string | null;
  inFrame: number;
  outFrame: number;
  hidden: boolean;
  locked: boolean;
}

export function summarizeLayers(layers: LottieLayer[], locked: ReadonlySet<string> = new Set()): LayerSummary[] {
  const byIndex = new Map<number, string>();
  for (const layer of layers) if (isFiniteNumber(layer.ind) && layer.ln) byIndex.set(layer.ind, layer.ln);
  return layers.map((layer) => ({
    id: layer.ln ?? "",
    name: typeof layer.nm === "string" ? layer.nm : "",
    type: layerTypeName(layer.ty),
    parentId: isFiniteNumber(layer.parent) ? (byIndex.get(layer.parent) ?? null) : null,
    inFrame: layer.ip,
    outFrame: layer.op,
    hidden: layer.hd === true,
    locked: locked.has(layer.ln ?? ""),
  }));
}

export function emptyAnimation(options: {
  name: string;
  width: number;
  height: number;
  frameRate: number;
  durationFrames: number;
}): LottieAnimation {
  return {
    v: "5.12.0",
    fr: options.frameRate,
    ip: 0,
    op: options.durationFrames,
    w: options.width,
    h: options.height,
    nm: options.name,
    ddd: 0,
    assets: [],
    layers: [],
    markers: [],
  };
}
