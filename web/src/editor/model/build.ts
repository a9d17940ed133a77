// New layers and assets with the fields every player expects, so a tool
// names only what the agent chose.

import { invalidInput } from "../../toolkit/types";
import type { LottieAnimation } from "../lottie";
import type {
  ImageAsset,
  ImageLayer,
  NullLayer,
  PrecompLayer,
  ShapeItem,
  ShapeLayer,
  TextDocument,
  TextLayer,
  Transform,
  Vector,
} from "./types";

export function defaultTransform(position: [number, number]): Transform {
  return {
    o: { a: 0, k: 100 },
    r: { a: 0, k: 0 },
    p: { a: 0, k: [position[0], position[1], 0] },
    a: { a: 0, k: [0, 0, 0] },
    s: { a: 0, k: [100, 100, 100] },
  };
}

/** The composition's centre, where a new layer goes unless told otherwise. */
export function centreOf(anim: LottieAnimation): [number, number] {
  return [anim.w / 2, anim.h / 2];
}

export interface Timing {
  ip: number;
  op: number;
  st: number;
}

/** Timing of a new layer: given frames, else the animation's whole range. */
export function newLayerTiming(anim: LottieAnimation, inFrame?: number, outFrame?: number): Timing {
  const ip = inFrame ?? anim.ip;
  const op = outFrame ?? anim.op;
  if (op <= ip) throw invalidInput(`outFrame (${op}) must be after inFrame (${ip}).`);
  return { ip, op, st: 0 };
}

const VISUAL = { ddd: 0, sr: 1, ao: 0, bm: 0 } as const;

/** An invisible layer others follow: its own opacity is 0. */
export function nullLayer(name: string, position: [number, number], timing: Timing): NullLayer {
  return { ...VISUAL, ty: 3, nm: name, ks: { ...defaultTransform(position), o: { a: 0, k: 0 } }, ...timing };
}

export function shapeLayerOf(name: string, ks: Transform, shapes: ShapeItem[], timing: Timing): ShapeLayer {
  return { ...VISUAL, ty: 4, nm: name, ks, shapes, ...timing };
}

export function textLayerOf(name: string, ks: Transform, text: TextDocument, timing: Timing): TextLayer {
  return {
    ...VISUAL,
    ty: 5,
    nm: name,
    ks,
    t: { d: { k: [{ s: text, t: 0 }] }, p: {}, m: { g: 1, a: { a: 0, k: [0, 0] } }, a: [] },
    ...timing,
  };
}

/** A picture shown at its own pixel size times `scale` percent, centred on `position`. */
export function imageLayerOf(
  name: string,
  asset: ImageAsset,
  position: [number, number],
  scale: number,
  timing: Timing,
): ImageLayer {
  const ks = defaultTransform(position);
  ks.a = { a: 0, k: [asset.w / 2, asset.h / 2, 0] };
  ks.s = { a: 0, k: [scale, scale, 100] };
  return { ...VISUAL, ty: 2, nm: name, refId: asset.id, ks, ...timing };
}

export function precompLayerOf(
  name: string,
  compId: string,
  size: { w: number; h: number },
  timing: Timing,
): PrecompLayer {
  return { ...VISUAL, ty: 0, nm: name, refId: compId, ks: defaultTransform([0, 0]), w: size.w, h: size.h, ...timing };
}

/** An id for a new asset: `prefix_n` with the lowest n not taken. */
export function newAssetId(anim: LottieAnimation, prefix: "image" | "comp"): string {
  const taken = new Set((anim.assets ?? []).map((a) => a.id));
  let n = 1;
  while (taken.has(`${prefix}_${n}`)) n++;
  return `${prefix}_${n}`;
}

export function embeddedImage(
  id: string,
  mimeType: string,
  base64: string,
  size: { width: number; height: number },
): ImageAsset {
  return { id, w: size.width, h: size.height, u: "", p: `data:${mimeType};base64,${base64}`, e: 1 };
}

/** Lottie colours are 0..1 per channel, rounded so saved files stay short. */
export function rgbOf(hex: string): Vector {
  const channel = (i: number) => Math.round((parseInt(hex.slice(i, i + 2), 16) / 255) * 1000) / 1000;
  return [channel(1), channel(3), channel(5)];
}
