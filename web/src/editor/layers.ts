// Building and changing layers in Lottie's own terms, shared by the layer tools.

import type { LottieAnimation, LottieLayer } from "./lottie";
import { defaultTransform } from "./model/build";
import { nextLayerIndex } from "./model/stack";

export { defaultTransform } from "./model/build";
export { layerById as findLayer, nextLayerIndex, stripIds } from "./model/stack";

export type TransformProperty = "position" | "anchor" | "scale" | "rotation" | "opacity";
export const TRANSFORM_PROPERTIES: TransformProperty[] = ["position", "anchor", "scale", "rotation", "opacity"];

const LOTTIE_KEY: Record<TransformProperty, "p" | "a" | "s" | "r" | "o"> = {
  position: "p",
  anchor: "a",
  scale: "s",
  rotation: "r",
  opacity: "o",
};

export type Easing = "linear" | "easeIn" | "easeOut" | "easeInOut" | "hold";
export const EASINGS: Easing[] = ["linear", "easeIn", "easeOut", "easeInOut", "hold"];

/** Out and in tangents of the segment that leaves a keyframe. */
const EASING_TANGENTS: Record<Exclude<Easing, "hold">, { o: [number, number]; i: [number, number] }> = {
  linear: { o: [0, 0], i: [1, 1] },
  easeIn: { o: [0.42, 0], i: [1, 1] },
  easeOut: { o: [0, 0], i: [0.58, 1] },
  easeInOut: { o: [0.42, 0], i: [0.58, 1] },
};

export function hexToRgba(color: string): [number, number, number, number] {
  const hex = color.slice(1);
  const byte = (i: number) => parseInt(hex.slice(i, i + 2), 16) / 255;
  const round = (v: number) => Math.round(v * 1000) / 1000;
  return [round(byte(0)), round(byte(2)), round(byte(4)), hex.length === 8 ? round(byte(6)) : 1];
}

export function rgbaToHex(rgba: unknown): string | null {
  if (!Array.isArray(rgba) || rgba.length < 3 || rgba.slice(0, 3).some((c) => typeof c !== "number")) return null;
  const part = (c: number) =>
    Math.round(Math.min(1, Math.max(0, c)) * 255)
      .toString(16)
      .padStart(2, "0")
      .toUpperCase();
  const alpha = typeof rgba[3] === "number" && rgba[3] < 1 ? part(rgba[3]) : "";
  return `#${part(rgba[0])}${part(rgba[1])}${part(rgba[2])}${alpha}`;
}

/** A shape layer for the top of `anim`, spanning its in and out frames unless told otherwise. */
export function shapeLayer(
  anim: LottieAnimation,
  spec: { name: string; ks: Record<string, unknown>; shapes: unknown[]; ip?: number; op?: number },
): LottieLayer {
  return {
    ddd: 0,
    ty: 4,
    nm: spec.name,
    sr: 1,
    ks: spec.ks,
    ao: 0,
    shapes: spec.shapes,
    bm: 0,
    ip: spec.ip ?? anim.ip,
    op: spec.op ?? anim.op,
    st: 0,
    ind: nextLayerIndex(anim.layers),
  };
}

/** Lottie keeps 3 components for position, anchor and scale; tools speak of 2. */
function toLottieValue(property: TransformProperty, value: number | number[]): number[] | number {
  if (property === "rotation" || property === "opacity") return value as number;
  const [x, y] = value as number[];
  return [x, y, property === "scale" ? 100 : 0];
}

function fromLottieValue(property: TransformProperty, value: unknown): number | number[] {
  if (property === "rotation" || property === "opacity")
    return typeof value === "number" ? value : Array.isArray(value) ? value[0] : 0;
  return Array.isArray(value) ? [value[0], value[1]] : [0, 0];
}

export function isVectorProperty(property: TransformProperty): boolean {
  return property === "position" || property === "anchor" || property === "scale";
}

function transformOf(layer: LottieLayer): Record<string, any> {
  layer.ks ??= defaultTransform([0, 0]);
  return layer.ks;
}

/** A transform property that has split x/y position cannot take a single value. */
function propertyOf(layer: LottieLayer, property: TransformProperty): Record<string, any> {
  const ks = transformOf(layer);
  const key = LOTTIE_KEY[property];
  if (key === "p" && ks.p?.s === true) {
    ks.p = { a: 0, k: [ks.p.x?.k ?? 0, ks.p.y?.k ?? 0, 0] };
  }
  ks[key] ??= {
    a: 0,
    k:
      property === "opacity"
        ? 100
        : property === "rotation"
          ? 0
          : toLottieValue(property, property === "scale" ? [100, 100] : [0, 0]),
  };
  return ks[key];
}

/** The Lottie object of an animated property's keyframes, in time order; null when static. */
export function keyframesOf(layer: LottieLayer, property: TransformProperty): Array<Record<string, any>> | null {
  return isAnimated(layer, property) ? (layer.ks[LOTTIE_KEY[property]].k as Array<Record<string, any>>) : null;
}

/** Turns an animated property back into a static one holding the given value. */
export function makeStatic(layer: LottieLayer, property: TransformProperty, lottieValue: unknown): void {
  const p = propertyOf(layer, property);
  p.a = 0;
  p.k =
    property === "rotation" || property === "opacity"
      ? Array.isArray(lottieValue)
        ? lottieValue[0]
        : lottieValue
      : lottieValue;
}

export function applyEasing(keyframe: Record<string, any>, easing: Easing, dims: number): void {
  // A key that moves along a spatial curve eases along that curve: one dimension, not one per axis.
  if (keyframe.to) dims = 1;
  delete keyframe.h;
  delete keyframe.o;
  delete keyframe.i;
  if (easing === "hold") {
    keyframe.h = 1;
    return;
  }
  const tangents = EASING_TANGENTS[easing];
  keyframe.o = { x: Array(dims).fill(tangents.o[0]), y: Array(dims).fill(tangents.o[1]) };
  keyframe.i = { x: Array(dims).fill(tangents.i[0]), y: Array(dims).fill(tangents.i[1]) };
}

export function isAnimated(layer: LottieLayer, property: TransformProperty): boolean {
  return isAnimatedProperty(layer.ks?.[LOTTIE_KEY[property]]);
}

export function setStatic(layer: LottieLayer, property: TransformProperty, value: number | number[]): void {
  const p = propertyOf(layer, property);
  p.a = 0;
  p.k = toLottieValue(property, value);
}

export interface KeyframeView {
  frame: number;
  value: number | number[];
  /** Only for position keys on a curved motion path: the spatial handles, relative to value. */
  inTangent?: number[];
  outTangent?: number[];
  easing: Easing | "custom";
  /** Only for a custom curve: the bezier handles as set_keyframe_curve takes them. */
  curve?: { outHandle: number[]; inHandle: number[] };
}

export function readProperty(
  layer: LottieLayer,
  property: TransformProperty,
): { animated: false; value: number | number[] } | { animated: true; keyframes: KeyframeView[] } {
  const p = layer.ks?.[LOTTIE_KEY[property]];
  if (!p)
    return {
      animated: false,
      value: fromLottieValue(
        property,
        property === "opacity" ? 100 : property === "scale" ? [100, 100] : property === "rotation" ? 0 : [0, 0],
      ),
    };
  if (!isAnimated(layer, property)) return { animated: false, value: fromLottieValue(property, p.k) };
  const list = p.k as any[];
  const keyframes = list.map((k, i) => ({
    frame: compositionTime(layer, k.t),
    value: fromLottieValue(property, k.s),
    ...easingOf(k),
    ...(property === "position" ? spatialOf(list, i) : {}),
  }));
  return { animated: true, keyframes };
}

function easingOf(keyframe: Record<string, any>): Pick<KeyframeView, "easing" | "curve"> {
  if (keyframe.h === 1) return { easing: "hold" };
  const first = (v: unknown) => (Array.isArray(v) ? v[0] : v);
  const o = [first(keyframe.o?.x), first(keyframe.o?.y)];
  const i = [first(keyframe.i?.x), first(keyframe.i?.y)];
  if ([...o, ...i].some((v) => typeof v !== "number")) return { easing: "linear" };
  const near = (a: number, b: number) => Math.abs(a - b) < 0.005;
  for (const [name, t] of Object.entries(EASING_TANGENTS)) {
    if (near(o[0], t.o[0]) && near(o[1], t.o[1]) && near(i[0], t.i[0]) && near(i[1], t.i[1]))
      return { easing: name as Easing };
  }
  return { easing: "custom", curve: { outHandle: o as number[], inHandle: i as number[] } };
}

/**
 * A layer's keyframes are timed from its start time (`st`), so a layer shifted
 * by 10 frames shows its key at 0 on the composition's frame 10. Tools speak in
 * the composition's frames and convert at the document's edge.
 */
export function layerTime(layer: LottieLayer, frame: number): number {
  return frame - (typeof layer.st === "number" ? layer.st : 0);
}

export function compositionTime(layer: LottieLayer, t: number): number {
  return t + (typeof layer.st === "number" ? layer.st : 0);
}

const pair = (v: unknown): number[] => (Array.isArray(v) ? [v[0] ?? 0, v[1] ?? 0] : [0, 0]);
const isZero = (v: number[]) => v[0] === 0 && v[1] === 0;

/**
 * The spatial handles of position key i. Lottie keeps the handle leaving a key
 * in its `to` and the one arriving at the next key in its `ti`, so a key's in
 * handle lives on the key before it.
 */
function spatialOf(list: Array<Record<string, any>>, i: number): Pick<KeyframeView, "inTangent" | "outTangent"> {
  const inTangent = i > 0 && list[i - 1].ti ? pair(list[i - 1].ti) : [0, 0];
  const outTangent = list[i].to && i < list.length - 1 ? pair(list[i].to) : [0, 0];
  return isZero(inTangent) && isZero(outTangent) ? {} : { inTangent, outTangent };
}

/**
 * Bends the motion path at a position key (at a composition frame): its in and
 * out handles relative to its value, in pixels. The in handle needs a key before it.
 */
export function setPositionTangents(
  layer: LottieLayer,
  frame: number,
  tangents: { inTangent?: number[]; outTangent?: number[] },
): void {
  const list = keyframesOf(layer, "position");
  const at = list ? list.findIndex((k) => k.t === layerTime(layer, frame)) : -1;
  if (!list || at < 0) throw new Error(`position has no keyframe at frame ${frame}`);
  const spatial = (k: Record<string, any>) => {
    if (k.to) return k;
    k.to = [0, 0, 0];
    k.ti = [0, 0, 0];
    const first = (v: unknown) => (Array.isArray(v) ? v[0] : v);
    if (k.o) k.o = { x: [first(k.o.x)], y: [first(k.o.y)] };
    if (k.i) k.i = { x: [first(k.i.x)], y: [first(k.i.y)] };
    return k;
  };
  if (tangents.outTangent) spatial(list[at]).to = [tangents.outTangent[0], tangents.outTangent[1], 0];
  if (tangents.inTangent) {
    if (at === 0) throw new Error(`the position key at frame ${frame} is the first; it has no incoming path`);
    spatial(list[at - 1]).ti = [tangents.inTangent[0], tangents.inTangent[1], 0];
  }
}

/** Adds a keyframe at a composition frame or replaces the one there; keeps keyframes in time order. */
export function setKeyframe(
  layer: LottieLayer,
  property: TransformProperty,
  frame: number,
  value: number | number[],
  easing: Easing,
): void {
  const lottie = toLottieValue(property, value);
  setPropertyKeyframe(
    propertyOf(layer, property),
    layerTime(layer, frame),
    Array.isArray(lottie) ? lottie : [lottie],
    easing,
  );
}

/** Whether an animatable Lottie property ({a, k}) holds keyframes. */
export function isAnimatedProperty(p: Record<string, any> | undefined): boolean {
  return !!p && (p.a === 1 || (Array.isArray(p.k) && typeof p.k[0] === "object" && p.k[0] !== null));
}

/**
 * Adds a keyframe to an animatable Lottie property ({a, k}) or replaces the
 * one at the same frame, keeping them in time order; a static value gives way.
 */
export function setPropertyKeyframe(p: Record<string, any>, frame: number, value: unknown[], easing: Easing): void {
  if (!isAnimatedProperty(p)) p.k = [];
  p.a = 1;
  const keyframe: Record<string, unknown> = { t: frame, s: value };
  const list = p.k as Array<Record<string, any>>;
  const at = list.findIndex((k) => k.t === frame);
  // A new value keeps the key's spatial handles, as a moved point keeps its curve.
  if (at >= 0 && list[at].to) Object.assign(keyframe, { to: list[at].to, ti: list[at].ti });
  applyEasing(keyframe, easing, value.length);
  if (at >= 0) list[at] = keyframe;
  else {
    list.push(keyframe);
    list.sort((a, b) => a.t - b.t);
  }
}

const SHAPE_TYPE_NAMES: Record<string, string> = {
  gr: "group",
  rc: "rectangle",
  el: "ellipse",
  sr: "star",
  sh: "path",
  fl: "fill",
  st: "stroke",
  gf: "gradientFill",
  gs: "gradientStroke",
  tr: "transform",
  tm: "trimPaths",
  rp: "repeater",
  rd: "roundedCorners",
  op: "offsetPath",
  mm: "mergePaths",
};

function summarizeShapeItem(item: Record<string, any>): Record<string, unknown> {
  const summary: Record<string, unknown> = {
    id: item.ln ?? null,
    type: SHAPE_TYPE_NAMES[item.ty] ?? item.ty,
    name: item.nm ?? "",
  };
  if (item.ty === "fl" || item.ty === "st") summary.color = rgbaToHex(item.c?.k) ?? "animated";
  if (item.ty === "gf" || item.ty === "gs") summary.gradient = item.t === 2 ? "radial" : "linear";
  if (item.ty === "st") summary.width = typeof item.w?.k === "number" ? item.w.k : "animated";
  if ((item.ty === "rc" || item.ty === "el") && Array.isArray(item.s?.k) && typeof item.s.k[0] === "number")
    summary.size = item.s.k;
  return summary;
}

/** The items a shape tree lists: objects other than group transforms, which are part of their group. */
function listedItems(items: unknown): Array<Record<string, any>> {
  return Array.isArray(items) ? items.filter((item) => item && typeof item === "object" && item.ty !== "tr") : [];
}

/** Shape items, with ids, as a compact tree. */
export function summarizeShapes(items: unknown): unknown[] {
  return listedItems(items).map((item) => {
    const summary = summarizeShapeItem(item);
    if (item.ty === "gr") summary.items = summarizeShapes(item.it);
    return summary;
  });
}

/**
 * One page of a shape tree: the items at positions `cursor` to
 * `cursor + limit - 1`, counted depth first through the groups, with the
 * groups that lead to them. Answers the page and how many items the tree has.
 */
export function summarizeShapePage(
  items: unknown,
  cursor: number,
  limit: number,
): { shapes: unknown[]; total: number } {
  let position = 0;
  const walk = (list: unknown): unknown[] => {
    const listed: unknown[] = [];
    for (const item of listedItems(list)) {
      const at = position++;
      const inPage = at >= cursor && at < cursor + limit;
      const inner = item.ty === "gr" ? walk(item.it) : null;
      if (!inPage && !(inner && inner.length > 0)) continue;
      const summary = summarizeShapeItem(item);
      if (inner) summary.items = inner;
      listed.push(summary);
    }
    return listed;
  };
  const shapes = walk(items);
  return { shapes, total: position };
}

export interface ShapeSpec {
  shape: "rectangle" | "ellipse" | "star" | "polygon";
  size: [number, number];
  fill?: string;
  stroke?: string;
  strokeWidth: number;
  cornerRadius: number;
  points: number;
}

/** The transform a shape group closes with: it leaves the group where its items draw it. */
export function identityGroupTransform(): Record<string, any> {
  return {
    ty: "tr",
    p: { a: 0, k: [0, 0] },
    a: { a: 0, k: [0, 0] },
    s: { a: 0, k: [100, 100] },
    r: { a: 0, k: 0 },
    o: { a: 0, k: 100 },
    sk: { a: 0, k: 0 },
    sa: { a: 0, k: 0 },
  };
}

/** One group holding the geometry, its paint and the group transform. */
export function shapeGroup(spec: ShapeSpec): Record<string, unknown> {
  const [w, h] = spec.size;
  let geometry: Record<string, unknown>;
  if (spec.shape === "rectangle") {
    geometry = {
      ty: "rc",
      nm: "Rectangle",
      d: 1,
      p: { a: 0, k: [0, 0] },
      s: { a: 0, k: [w, h] },
      r: { a: 0, k: spec.cornerRadius },
    };
  } else if (spec.shape === "ellipse") {
    geometry = { ty: "el", nm: "Ellipse", d: 1, p: { a: 0, k: [0, 0] }, s: { a: 0, k: [w, h] } };
  } else {
    const outer = Math.min(w, h) / 2;
    geometry = {
      ty: "sr",
      nm: spec.shape === "star" ? "Star" : "Polygon",
      d: 1,
      sy: spec.shape === "star" ? 1 : 2,
      p: { a: 0, k: [0, 0] },
      r: { a: 0, k: 0 },
      pt: { a: 0, k: spec.points },
      or: { a: 0, k: outer },
      os: { a: 0, k: 0 },
      ...(spec.shape === "star" ? { ir: { a: 0, k: outer * 0.45 }, is: { a: 0, k: 0 } } : {}),
    };
  }
  const items: Record<string, unknown>[] = [geometry];
  if (spec.stroke) {
    items.push({
      ty: "st",
      nm: "Stroke",
      c: { a: 0, k: [...hexToRgba(spec.stroke).slice(0, 3), 1] },
      o: { a: 0, k: hexToRgba(spec.stroke)[3] * 100 },
      w: { a: 0, k: spec.strokeWidth },
      lc: 2,
      lj: 2,
      ml: 4,
      bm: 0,
    });
  }
  if (spec.fill) {
    items.push({
      ty: "fl",
      nm: "Fill",
      c: { a: 0, k: [...hexToRgba(spec.fill).slice(0, 3), 1] },
      o: { a: 0, k: hexToRgba(spec.fill)[3] * 100 },
      r: 1,
      bm: 0,
    });
  }
  items.push(identityGroupTransform());
  return { ty: "gr", nm: `${geometry.nm} group`, it: items, np: items.length - 1, bm: 0 };
}
