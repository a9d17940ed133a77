// Where a layer's content lies on the composition, for layout tools. Only
// what is static can be measured; anything animated or unmeasurable answers
// a reason instead.

import type { LottieAnimation, LottieLayer } from "./lottie";

/** 2D affine matrix [a, b, c, d, e, f]: x' = a x + c y + e, y' = b x + d y + f. */
export type Matrix = [number, number, number, number, number, number];
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];

export function multiply(m: Matrix, n: Matrix): Matrix {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

export function apply(m: Matrix, [x, y]: number[]): [number, number] {
  return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
}

class Unmeasurable extends Error {}

function staticK(property: any, what: string): any {
  if (property === undefined) return undefined;
  if (property?.a === 1 || property?.s === true) throw new Unmeasurable(`${what} is animated`);
  return property.k;
}

/** T(position) · R(rotation) · S(scale) · T(-anchor), from static values. */
function transformMatrix(ks: Record<string, any> | undefined, what: string): Matrix {
  const p = staticK(ks?.p, `the position of ${what}`) ?? [0, 0];
  const a = staticK(ks?.a, `the anchor of ${what}`) ?? [0, 0];
  const s = staticK(ks?.s, `the scale of ${what}`) ?? [100, 100];
  const r = ((staticK(ks?.r, `the rotation of ${what}`) ?? 0) * Math.PI) / 180;
  if (staticK(ks?.sk, `the skew of ${what}`)) throw new Unmeasurable(`${what} is skewed`);
  const [sx, sy] = [s[0] / 100, s[1] / 100];
  const cos = Math.cos(r);
  const sin = Math.sin(r);
  const linear: Matrix = [cos * sx, sin * sx, -sin * sy, cos * sy, 0, 0];
  return multiply([1, 0, 0, 1, p[0], p[1]], multiply(linear, [1, 0, 0, 1, -a[0], -a[1]]));
}

function boxOfPoints(points: number[][]): Box | null {
  if (points.length === 0) return null;
  return {
    left: Math.min(...points.map((p) => p[0])),
    top: Math.min(...points.map((p) => p[1])),
    right: Math.max(...points.map((p) => p[0])),
    bottom: Math.max(...points.map((p) => p[1])),
  };
}

function transformBox(m: Matrix, box: Box): Box {
  return boxOfPoints([
    apply(m, [box.left, box.top]),
    apply(m, [box.right, box.top]),
    apply(m, [box.left, box.bottom]),
    apply(m, [box.right, box.bottom]),
  ])!;
}

/** Points on (or, for bezier handles, around) the outline of shape items, through their group transforms. */
function shapePoints(items: unknown, what: string, m: Matrix, out: number[][]): void {
  if (!Array.isArray(items)) return;
  for (const item of items as Array<Record<string, any>>) {
    if (!item || typeof item !== "object" || item.hd === true) continue;
    const name = `shape ${item.ln ?? item.nm ?? ""}`.trim();
    if (item.ty === "rc") {
      const [x, y] = staticK(item.p, `the position of ${name}`) ?? [0, 0];
      const [w, h] = staticK(item.s, `the size of ${name}`);
      for (const [dx, dy] of [
        [-1, -1],
        [1, -1],
        [1, 1],
        [-1, 1],
      ])
        out.push(apply(m, [x + (dx * w) / 2, y + (dy * h) / 2]));
    } else if (item.ty === "el") {
      const [x, y] = staticK(item.p, `the position of ${name}`) ?? [0, 0];
      const [w, h] = staticK(item.s, `the size of ${name}`);
      // Enough samples that a rotated ellipse's box is off by well under a pixel.
      for (let i = 0; i < 128; i++) {
        const t = (i / 128) * 2 * Math.PI;
        out.push(apply(m, [x + (Math.cos(t) * w) / 2, y + (Math.sin(t) * h) / 2]));
      }
    } else if (item.ty === "sr") {
      const [x, y] = staticK(item.p, `the position of ${name}`) ?? [0, 0];
      const outer = staticK(item.or, `the radius of ${name}`);
      const count = Math.round(staticK(item.pt, `the points of ${name}`) ?? 5);
      const rotation = ((staticK(item.r, `the rotation of ${name}`) ?? 0) - 90) * (Math.PI / 180);
      for (let i = 0; i < count; i++) {
        const t = rotation + (i / count) * 2 * Math.PI;
        out.push(apply(m, [x + Math.cos(t) * outer, y + Math.sin(t) * outer]));
      }
    } else if (item.ty === "sh") {
      const path = staticK(item.ks, `the path ${name}`);
      (path?.v ?? []).forEach((v: number[], i: number) => {
        out.push(apply(m, v));
        // The handles bound the curve, so the box never cuts it.
        if (path.i?.[i]) out.push(apply(m, [v[0] + path.i[i][0], v[1] + path.i[i][1]]));
        if (path.o?.[i]) out.push(apply(m, [v[0] + path.o[i][0], v[1] + path.o[i][1]]));
      });
    } else if (item.ty === "gr") {
      const tr = (item.it as Array<Record<string, any>>).find((i) => i?.ty === "tr");
      shapePoints(item.it, what, tr ? multiply(m, transformMatrix(tr, `group ${item.ln ?? ""}`)) : m, out);
    } else if (["rp", "op", "mm", "tm"].includes(item.ty)) {
      // Repeaters and offsets move content in ways this measure does not follow.
      throw new Unmeasurable(`${what} uses a ${item.ty === "rp" ? "repeater" : "path modifier"}`);
    }
  }
}

function contentBox(anim: LottieAnimation, layer: LottieLayer, what: string): Box {
  switch (layer.ty) {
    case 4:
      throw new Error("shape layers are measured by their points");
    case 2: {
      const asset = (anim.assets ?? []).find((a) => a.id === layer.refId);
      if (!asset) throw new Unmeasurable(`${what} has no image`);
      return { left: 0, top: 0, right: asset.w, bottom: asset.h };
    }
    case 1:
      return { left: 0, top: 0, right: layer.sw ?? 0, bottom: layer.sh ?? 0 };
    case 0:
      return { left: 0, top: 0, right: layer.w ?? 0, bottom: layer.h ?? 0 };
    case 3:
      return { left: 0, top: 0, right: 0, bottom: 0 };
    default:
      throw new Unmeasurable(`${what} is a ${layer.ty === 5 ? "text" : "kind of"} layer this editor cannot measure`);
  }
}

/** The layer's world matrix through its parents. */
export function worldMatrix(anim: LottieAnimation, layer: LottieLayer): Matrix {
  let m: Matrix = IDENTITY;
  const seen = new Set<LottieLayer>();
  for (
    let current: LottieLayer | undefined = layer;
    current;
    current = anim.layers.find((l) => l.ind === current!.parent && current!.parent !== undefined)
  ) {
    if (seen.has(current)) break;
    seen.add(current);
    m = multiply(transformMatrix(current.ks, current === layer ? `layer ${layer.ln}` : `its parent ${current.ln}`), m);
    if (current.parent === undefined) break;
  }
  return m;
}

/** The layer's box on the composition, or the reason it cannot be measured. */
export function layerBox(anim: LottieAnimation, layer: LottieLayer): { box: Box } | { reason: string } {
  try {
    const what = `layer ${layer.ln}`;
    const world = worldMatrix(anim, layer);
    if (layer.ty === 4) {
      const points: number[][] = [];
      shapePoints(layer.shapes, what, world, points);
      const box = boxOfPoints(points);
      if (!box) throw new Unmeasurable(`${what} has no shapes`);
      return { box };
    }
    return { box: transformBox(world, contentBox(anim, layer, what)) };
  } catch (error) {
    if (error instanceof Unmeasurable) return { reason: error.message };
    throw error;
  }
}

/** Turns a move on the composition into the move of the layer's own position (in its parent's space). */
export function parentSpaceDelta(anim: LottieAnimation, layer: LottieLayer, delta: [number, number]): [number, number] {
  const parent = layer.parent === undefined ? undefined : anim.layers.find((l) => l.ind === layer.parent);
  if (!parent) return delta;
  const m = worldMatrix(anim, parent);
  const det = m[0] * m[3] - m[1] * m[2];
  return [(m[3] * delta[0] - m[2] * delta[1]) / det, (-m[1] * delta[0] + m[0] * delta[1]) / det];
}
