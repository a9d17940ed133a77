// Groups: a null layer the grouped layers follow, and copies of layers that
// keep out of track-matte pairs.

import type { LottieAnimation, LottieLayer } from "../lottie";
import { nullLayer } from "./build";
import { shiftPosition } from "./placement";
import { layerById, nextLayerIndex, removeLayers, slotAbove, stripIds } from "./stack";

/**
 * Puts the layers (which share one parent) under a new null layer at that
 * parent's own origin, so nothing moves on screen; the group goes above the
 * topmost of them, outside any matte pair. Answers the group's index.
 */
export function groupLayers(anim: LottieAnimation, layerIds: readonly string[], name: string): number {
  const layers = layerIds.map((id) => layerById(anim, id)!);
  const parentInd = layers[0].layer.parent;
  const topmost = Math.min(...layers.map((l) => l.index));
  const timing = {
    ip: Math.min(anim.ip, ...layers.map((l) => l.layer.ip)),
    op: Math.max(anim.op, ...layers.map((l) => l.layer.op)),
    st: 0,
  };
  const group = nullLayer(name, [0, 0], timing) as LottieLayer;
  group.ind = nextLayerIndex(anim.layers);
  if (parentInd !== undefined && anim.layers.some((l) => l.ind === parentInd)) group.parent = parentInd;
  for (const { layer } of layers) layer.parent = group.ind;
  const at = slotAbove(anim, topmost);
  anim.layers.splice(at, 0, group);
  return at;
}

/** Hands a group's children to its parent, moved by `shift` so they stay in place, and removes the group. */
export function dissolveGroup(
  anim: LottieAnimation,
  groupId: string,
  childIds: readonly string[],
  shift: [number, number],
): void {
  const group = layerById(anim, groupId)!.layer;
  for (const id of childIds) {
    const child = layerById(anim, id)!.layer;
    if (group.parent === undefined) delete child.parent;
    else child.parent = group.parent;
    shiftPosition(child, shift);
  }
  removeLayers(anim, [groupId]);
}

/**
 * Puts a copy of a layer (a detached value, such as a JSON copy) directly above
 * the original, and above its matte: a copy never joins a matte pair. Answers
 * the copy's index.
 */
export function insertCopy(anim: LottieAnimation, originalId: string, copy: LottieLayer, name: string): number {
  const { index } = layerById(anim, originalId)!;
  stripIds(copy);
  copy.nm = name;
  copy.ind = nextLayerIndex(anim.layers);
  delete copy.tt;
  delete copy.td;
  const at = slotAbove(anim, index);
  anim.layers.splice(at, 0, copy);
  return at;
}

export function setHidden(layer: LottieLayer, hidden: boolean): void {
  if (hidden) layer.hd = true;
  else delete layer.hd;
}

/** A layer's visible frames and the shift of its own keyframes (Lottie's start time). */
export function setTiming(layer: LottieLayer, ip: number, op: number, timeOffset?: number): void {
  layer.ip = ip;
  layer.op = op;
  if (timeOffset !== undefined) layer.st = timeOffset;
}
