// Moving layers on screen: a shift of position that carries the keyframes
// along, and where a layer's origin lands through parents that only move.

import { keyframesOf, readProperty, type TransformProperty } from "../layers";
import type { LottieAnimation, LottieLayer } from "../lottie";

/** Moves a layer by [dx, dy] in its parent's space, every position keyframe included. */
export function shiftPosition(layer: LottieLayer, [dx, dy]: [number, number]): void {
  const move = (v: number[]) => [v[0] + dx, v[1] + dy, v[2] ?? 0];
  const keyframes = keyframesOf(layer, "position");
  if (keyframes) for (const k of keyframes) k.s = move(k.s);
  else layer.ks.p = { a: 0, k: move(layer.ks.p?.k ?? [0, 0, 0]) };
}

/** A position kept as separate x and y, which the editor cannot move as one. */
export function hasSplitPosition(layer: LottieLayer): boolean {
  return layer.ks?.p?.s === true;
}

/**
 * Where a layer's own origin lands on the composition through its parents,
 * when every ancestor only translates (static position and anchor, no
 * rotation, 100 % scale); null otherwise.
 */
export function ancestorOffset(anim: LottieAnimation, parentInd: number | undefined): [number, number] | null {
  let x = 0;
  let y = 0;
  const seen = new Set<number>();
  for (let ind = parentInd; ind !== undefined;) {
    if (seen.has(ind)) return null;
    seen.add(ind);
    const parent = anim.layers.find((l) => l.ind === ind);
    if (!parent) return [x, y];
    const read = (p: TransformProperty) => readProperty(parent, p);
    const position = read("position");
    const anchor = read("anchor");
    const scale = read("scale");
    const rotation = read("rotation");
    if (position.animated || anchor.animated || scale.animated || rotation.animated || hasSplitPosition(parent))
      return null;
    const s = scale.value as number[];
    if ((rotation.value as number) % 360 !== 0 || s[0] !== 100 || s[1] !== 100) return null;
    const p = position.value as number[];
    const a = anchor.value as number[];
    x += p[0] - a[0];
    y += p[1] - a[1];
    ind = parent.parent;
  }
  return [x, y];
}

/** Whether a layer shows its content untouched: not moved off its anchor, scaled, rotated, faded or animated. */
export function isIdentityTransform(layer: LottieLayer): boolean {
  const position = readProperty(layer, "position");
  const anchor = readProperty(layer, "anchor");
  const scale = readProperty(layer, "scale");
  const rotation = readProperty(layer, "rotation");
  const opacity = readProperty(layer, "opacity");
  if (position.animated || anchor.animated || scale.animated || rotation.animated || opacity.animated) return false;
  const p = position.value as number[];
  const a = anchor.value as number[];
  const s = scale.value as number[];
  return (
    p[0] === a[0] && p[1] === a[1] && s[0] === 100 && s[1] === 100 && rotation.value === 0 && opacity.value === 100
  );
}
