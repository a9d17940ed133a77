// The layer stack of a composition: where layers go, what a removal leaves
// behind, parents and track-matte pairs. Lottie lists the top layer first;
// parents go by `ind`; a matte is the layer directly above the one it mattes.

import { conflict, notFound } from "../../toolkit/types";
import type { LottieAnimation, LottieLayer } from "../lottie";
import type { Layer } from "./types";

export function nextLayerIndex(layers: readonly LottieLayer[]): number {
  return layers.reduce((max, layer) => (typeof layer.ind === "number" && layer.ind > max ? layer.ind : max), 0) + 1;
}

export function layerById(anim: LottieAnimation, id: string): { layer: LottieLayer; index: number } | null {
  const index = anim.layers.findIndex((layer) => layer.ln === id);
  return index < 0 ? null : { layer: anim.layers[index], index };
}

/** A layer of the animation or of any of its precomps, by id. */
export function layerAnywhere(root: LottieAnimation, id: string): LottieLayer | undefined {
  const lists = [
    root.layers,
    ...(root.assets ?? []).map((a) => (Array.isArray(a.layers) ? (a.layers as LottieLayer[]) : [])),
  ];
  for (const layers of lists) {
    const found = layers.find((l) => l.ln === id);
    if (found) return found;
  }
  return undefined;
}

export function parentOf(anim: LottieAnimation, layer: LottieLayer): LottieLayer | undefined {
  return layer.parent === undefined ? undefined : anim.layers.find((l) => l.ind === layer.parent);
}

export function childrenOf(anim: LottieAnimation, layer: LottieLayer): LottieLayer[] {
  return anim.layers.filter((l) => l.parent !== undefined && l.parent === layer.ind);
}

/** Puts a new layer on top of the stack, giving it an index unless it has one. */
export function addOnTop(anim: LottieAnimation, layer: Layer | LottieLayer): void {
  layer.ind ??= nextLayerIndex(anim.layers);
  anim.layers.unshift(layer as LottieLayer);
}

/** A layer that takes a matte from the layer above it, or is that matte. */
export function inMattePair(anim: LottieAnimation, index: number): boolean {
  const layer = anim.layers[index];
  return !!layer.tt || layer.td === 1;
}

/** The place directly above the layer at `index`, and above its matte if it has one. */
export function slotAbove(anim: LottieAnimation, index: number): number {
  return index > 0 && anim.layers[index].tt && anim.layers[index - 1].td === 1 ? index - 1 : index;
}

/** Links a layer to a parent by id, or unlinks it with null; refuses a loop. */
export function setParent(anim: LottieAnimation, layer: LottieLayer, parentId: string | null): void {
  if (parentId === null) {
    delete layer.parent;
    return;
  }
  if (parentId === layer.ln) throw conflict(`Layer ${parentId} cannot be its own parent.`);
  const parent = layerById(anim, parentId)?.layer;
  if (!parent) throw notFound(`No layer has the id ${parentId}.`);
  for (let up: LottieLayer | undefined = parent; up; up = parentOf(anim, up)) {
    if (up === layer) throw conflict(`Parenting ${layer.ln} to ${parentId} would make a loop.`);
    if (up.parent === undefined) break;
  }
  layer.parent = parent.ind;
}

/** Removes layers, freeing their children and the track-matte partners they leave behind. */
export function removeLayers(anim: LottieAnimation, layerIds: readonly string[]): void {
  const layers = anim.layers;
  const removed = new Set(layerIds);
  layers.forEach((layer, index) => {
    if (!removed.has(layer.ln!)) return;
    const below = layers[index + 1];
    const above = layers[index - 1];
    if (layer.td === 1 && below?.tt) delete below.tt;
    if (layer.tt && above?.td === 1) delete above.td;
  });
  const gone = new Set(layers.filter((l) => removed.has(l.ln!)).map((l) => l.ind));
  anim.layers = layers.filter((l) => !removed.has(l.ln!));
  for (const layer of anim.layers) if (layer.parent !== undefined && gone.has(layer.parent)) delete layer.parent;
}

export type Placement = "front" | "back" | "forward" | "backward";

/** The index a layer moves to; refuses a move that splits a matte pair or goes nowhere. */
export function reorderTarget(anim: LottieAnimation, index: number, placement: Placement): number {
  const id = anim.layers[index].ln;
  const last = anim.layers.length - 1;
  const target =
    placement === "front"
      ? 0
      : placement === "back"
        ? last
        : placement === "forward"
          ? Math.max(0, index - 1)
          : Math.min(last, index + 1);
  if (target === index) throw conflict(`Layer ${id} is already at the ${index === 0 ? "front" : "back"}.`);
  if (inMattePair(anim, index))
    throw conflict(`Layer ${id} is part of a track matte; remove it with set_track_matte before moving the layer.`);
  // Landing between a matte and its layer would break that pair.
  const rest = anim.layers.filter((_, i) => i !== index);
  if (target > 0 && rest[target - 1]?.td === 1 && rest[target]?.tt)
    throw conflict(`Moving ${id} there would split a track matte from its layer.`);
  return target;
}

export function moveLayer(anim: LottieAnimation, index: number, target: number): void {
  const [layer] = anim.layers.splice(index, 1);
  anim.layers.splice(target, 0, layer);
}

/**
 * Gives layers taken from elsewhere fresh indices from `first` on, keeps the
 * parent links among them and drops links to layers that did not come along.
 */
export function renumberLayers(layers: LottieLayer[], first: number): void {
  let next = first;
  const renumbered = new Map<number | undefined, number>();
  for (const layer of layers) {
    renumbered.set(layer.ind, next);
    layer.ind = next++;
  }
  for (const layer of layers) {
    if (layer.parent !== undefined && renumbered.has(layer.parent)) layer.parent = renumbered.get(layer.parent);
    else delete layer.parent;
  }
}

/** Drops the matte flags of layers whose partner did not come along with them. */
export function keepWholeMattePairs(layers: LottieLayer[]): void {
  layers.forEach((layer, i) => {
    if (layer.tt && layers[i - 1]?.td !== 1) delete layer.tt;
    if (layer.td === 1 && !layers[i + 1]?.tt) delete layer.td;
  });
}

/** Removes every `ln` inside a copied value so it gets fresh ids. */
export function stripIds(value: unknown): void {
  if (Array.isArray(value)) value.forEach(stripIds);
  else if (value && typeof value === "object") {
    delete (value as Record<string, unknown>).ln;
    for (const child of Object.values(value)) if (child && typeof child === "object") stripIds(child);
  }
}
