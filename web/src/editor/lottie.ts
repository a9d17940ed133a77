// Reading and tidying Lottie JSON: the checks an imported file must pass, the
// stable ids the tools address things by, and the compact summaries they answer.

export type LottieLayer = Record<string, any> & { ty: number; ind?: number; parent?: number; ln?: string; nm?: string; ip: number; op: number };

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

const ID_PATTERN = /^[A-Za-z][A-Za-z0-9_-]{0,31}$/;

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** Names the first reason the value is not an animation this editor can open, or null. */
export function lottieProblem(value: unknown): string | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return "The animation must be a Lottie JSON object.";
  const anim = value as Record<string, unknown>;
  for (const key of ["w", "h"] as const) {
    if (!isFiniteNumber(anim[key]) || (anim[key] as number) < 1 || (anim[key] as number) > 16384) {
      return `The animation's ${key === "w" ? "width (w)" : "height (h)"} must be a number from 1 to 16384.`;
    }
  }
  if (!isFiniteNumber(anim.fr) || anim.fr <= 0 || anim.fr > 240) return "The animation's frame rate (fr) must be a number above 0 and at most 240.";
  if (!isFiniteNumber(anim.ip) || !isFiniteNumber(anim.op)) return "The animation needs numeric in and out frames (ip, op).";
  if ((anim.op as number) <= (anim.ip as number)) return "The animation's out frame (op) must be after its in frame (ip).";
  if (!Array.isArray(anim.layers)) return "The animation needs a layers array.";
  if (anim.assets !== undefined && !Array.isArray(anim.assets)) return "The animation's assets must be an array.";
  const checkLayers = (layers: unknown[], where: string): string | null => {
    for (let i = 0; i < layers.length; i++) {
      const layer = layers[i] as Record<string, unknown>;
      if (layer === null || typeof layer !== "object" || Array.isArray(layer)) return `${where}[${i}] must be an object.`;
      if (!isFiniteNumber(layer.ty)) return `${where}[${i}] needs a numeric layer type (ty).`;
      if (!isFiniteNumber(layer.ip) || !isFiniteNumber(layer.op)) return `${where}[${i}] needs numeric in and out frames (ip, op).`;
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

function eachLayerList(anim: LottieAnimation, visit: (layers: LottieLayer[]) => void): void {
  visit(anim.layers);
  for (const asset of anim.assets ?? []) {
    if (Array.isArray(asset.layers)) visit(asset.layers as LottieLayer[]);
  }
}

export type IdPrefix = "L" | "S" | "E" | "M";

/**
 * The highest number handed out so far for each id prefix in one document.
 * It only ever grows, so an id once given to an item is never given to
 * another, whatever is deleted, undone or redone later.
 */
export type IdMarks = Record<IdPrefix, number>;

export function freshIdMarks(): IdMarks {
  return { L: 0, S: 0, E: 0, M: 0 };
}

/** Numbers past this would lose precision; such ids are kept but not counted from. */
const MAX_COUNTED_DIGITS = 15;
const NUMBERED_ID = /^([LSEM])([0-9]+)$/;

export type ItemPath = Array<string | number>;

/** One id to give: the item at `path` (from the animation) gets `id` in its `ln` field. */
export interface IdWrite {
  path: ItemPath;
  id: string;
}

/**
 * Visits every item that carries an id. `path` is one array reused for the
 * whole walk (copy it to keep it), so a walk over a big document allocates
 * nothing per item.
 */
function eachIdentifiedItem(anim: LottieAnimation, visit: (item: Record<string, any>, prefix: IdPrefix, path: ItemPath) => void): void {
  const path: ItemPath = [];
  const within = (keys: ItemPath, walk: () => void) => {
    path.push(...keys);
    walk();
    path.length -= keys.length;
  };
  const each = (list: unknown, prefix: IdPrefix, inner?: (item: Record<string, any>) => void) => {
    if (!Array.isArray(list)) return;
    for (let i = 0; i < list.length; i++) {
      const item = list[i];
      if (item === null || typeof item !== "object") continue;
      path.push(i);
      visit(item, prefix, path);
      inner?.(item);
      path.pop();
    }
  };
  const shapes = (item: Record<string, any>) => {
    if (item.ty === "gr") within(["it"], () => each(item.it, "S", shapes));
  };
  const layer = (item: Record<string, any>) => {
    within(["shapes"], () => each(item.shapes, "S", shapes));
    within(["ef"], () => each(item.ef, "E"));
    within(["masksProperties"], () => each(item.masksProperties, "M"));
  };
  within(["layers"], () => each(anim.layers, "L", layer));
  (anim.assets ?? []).forEach((asset, i) => {
    if (Array.isArray(asset.layers)) within(["assets", i, "layers"], () => each(asset.layers, "L", layer));
  });
}

/**
 * The ids to give so that every layer, shape item, layer effect and mask has
 * one ("L1", "S1", "E1", "M1", ...), unique in the animation and kept in its
 * `ln` field, which renderers ignore. Ids that are already well formed and
 * unique stay; every other item gets a number above `marks`, which this
 * raises past every numbered id present and every id it gives. Reads only.
 */
export function missingIds(anim: LottieAnimation, marks: IdMarks): IdWrite[] {
  const taken = new Set<string>();
  const needing: Array<{ path: ItemPath; prefix: IdPrefix }> = [];
  eachIdentifiedItem(anim, (item, prefix, path) => {
    const id = item.ln;
    if (typeof id === "string" && ID_PATTERN.test(id) && !taken.has(id)) {
      taken.add(id);
      const numbered = NUMBERED_ID.exec(id);
      if (numbered && numbered[2].length <= MAX_COUNTED_DIGITS) {
        const letter = numbered[1] as IdPrefix;
        marks[letter] = Math.max(marks[letter], Number(numbered[2]));
      }
    } else needing.push({ path: [...path], prefix });
  });
  return needing.map(({ path, prefix }) => {
    let id: string;
    do id = `${prefix}${++marks[prefix]}`;
    while (taken.has(id));
    taken.add(id);
    return { path, id };
  });
}

/** Gives the ids `missingIds` chose; `root` is the animation or a draft of it. */
export function writeIds(root: LottieAnimation, writes: readonly IdWrite[]): void {
  for (const { path, id } of writes) {
    let item: any = root;
    for (const key of path) item = item[key];
    item.ln = id;
  }
}

/** Gives every item that lacks one an id (see `missingIds`). Mutates and returns the animation. */
export function assignIds(anim: LottieAnimation, marks: IdMarks = freshIdMarks()): LottieAnimation {
  writeIds(anim, missingIds(anim, marks));
  return anim;
}

/** Parent links in Lottie go by `ind`; give layers without one an index unique in their list. */
export function assignLayerIndices(anim: LottieAnimation): LottieAnimation {
  eachLayerList(anim, (layers) => {
    const used = new Set(layers.map((l) => l.ind).filter((i): i is number => isFiniteNumber(i)));
    let next = 1;
    for (const layer of layers) {
      if (isFiniteNumber(layer.ind)) continue;
      while (used.has(next)) next++;
      layer.ind = next;
      used.add(next);
    }
  });
  return anim;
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

export function emptyAnimation(options: { name: string; width: number; height: number; frameRate: number; durationFrames: number }): LottieAnimation {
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
