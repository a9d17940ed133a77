// Precomps: compositions kept as assets and shown by precomp layers.

import { conflict, unsupported } from "../../toolkit/types";
import type { LottieAnimation, LottieLayer } from "../lottie";
import { newAssetId, precompLayerOf } from "./build";
import { isIdentityTransform } from "./placement";
import { layerById, nextLayerIndex, parentOf, renumberLayers, stripIds } from "./stack";

/** The composition a precomp layer shows, if the animation holds it. */
export function precompAsset(
  anim: LottieAnimation,
  layer: LottieLayer,
): (Record<string, any> & { id: string; layers: LottieLayer[] }) | undefined {
  return (anim.assets ?? []).find((a) => a.id === layer.refId && Array.isArray(a.layers)) as any;
}

/** Refuses to precompose layers whose parent links or mattes cross to layers that stay. */
export function assertPrecomposable(anim: LottieAnimation, moving: ReadonlySet<string>): void {
  const inMoving = (layer: LottieLayer | undefined) => !!layer && moving.has(layer.ln!);
  anim.layers.forEach((layer, index) => {
    const parent = parentOf(anim, layer);
    if (parent && inMoving(layer) !== inMoving(parent))
      throw conflict(`Layer ${layer.ln} is parented to ${parent.ln}, and only one of them would move.`);
    if (layer.tt && inMoving(layer) !== inMoving(anim.layers[index - 1]))
      throw conflict(`Layer ${layer.ln} and its track matte would be separated.`);
  });
}

/**
 * Moves layers into a new composition the size of `comp`, shown by one precomp
 * layer where the topmost of them was. Answers the new composition's id.
 */
export function precompose(comp: LottieAnimation, moving: ReadonlySet<string>, name: string): string {
  const moved = comp.layers.filter((l) => moving.has(l.ln!));
  const topmost = comp.layers.findIndex((l) => moving.has(l.ln!));
  const compId = newAssetId(comp, "comp");
  (comp.assets ??= []).push({ id: compId, nm: name, layers: moved });
  const layer = precompLayerOf(
    name,
    compId,
    { w: comp.w, h: comp.h },
    { ip: Math.min(...moved.map((l) => l.ip)), op: Math.max(...moved.map((l) => l.op)), st: 0 },
  );
  layer.ind = nextLayerIndex(comp.layers);
  const rest = comp.layers.filter((l) => !moving.has(l.ln!));
  const before = comp.layers.slice(0, topmost).filter((l) => !moving.has(l.ln!)).length;
  rest.splice(before, 0, layer as LottieLayer);
  comp.layers = rest;
  return compId;
}

/** Refuses to expand a precomp layer whose own transform, timing or extras its layers could not take over. */
export function assertExpandable(layer: LottieLayer): void {
  const id = layer.ln;
  if (!isIdentityTransform(layer))
    throw unsupported(
      `Precomp layer ${id} is moved, scaled, rotated, faded or animated, so its layers cannot be expanded unchanged.`,
    );
  if ((layer.st ?? 0) !== 0 || (layer.sr ?? 1) !== 1 || layer.tm)
    throw unsupported(`Precomp layer ${id} shifts or remaps time, so its layers cannot be expanded unchanged.`);
  if (layer.tt || layer.td || layer.hasMask || (layer.ef ?? []).length > 0 || layer.parent !== undefined) {
    throw unsupported(
      `Precomp layer ${id} has a parent, masks, effects or a track matte, which its layers cannot take over.`,
    );
  }
}

/** How many precomp layers anywhere in the animation show this composition. */
export function compositionUsers(root: LottieAnimation, compId: string): number {
  return [root.layers, ...(root.assets ?? []).map((a) => (Array.isArray(a.layers) ? (a.layers as LottieLayer[]) : []))]
    .flat()
    .filter((l) => l.ty === 0 && l.refId === compId).length;
}

/**
 * Replaces a precomp layer with its composition's layers, trimmed to the
 * frames it showed. A composition others use stays and this layer gets
 * copies with new ids; one used only here is removed.
 */
export function expandPrecomp(comp: LottieAnimation, layerId: string, compId: string, shared: boolean): void {
  const target = layerById(comp, layerId)!;
  const source = comp.assets!.find((a) => a.id === compId)!;
  const inner = (shared ? JSON.parse(JSON.stringify(source.layers)) : source.layers) as LottieLayer[];
  if (shared) inner.forEach(stripIds);
  renumberLayers(inner, nextLayerIndex(comp.layers));
  const kept: LottieLayer[] = [];
  for (const l of inner) {
    l.ip = Math.max(l.ip, target.layer.ip);
    l.op = Math.min(l.op, target.layer.op);
    if (l.op > l.ip) kept.push(l);
  }
  // Layers trimmed away entirely may still be parents of kept ones; keep links only to kept layers.
  const keptInds = new Set(kept.map((l) => l.ind));
  for (const l of kept) if (l.parent !== undefined && !keptInds.has(l.parent)) delete l.parent;
  comp.layers.splice(target.index, 1, ...kept);
  if (!shared) comp.assets = comp.assets!.filter((a) => a.id !== compId);
}

/** Playback speed of a precomp layer (Lottie keeps its inverse as the time stretch `sr`). */
export function precompSpeed(layer: LottieLayer): number {
  return Math.round((1 / (layer.sr ?? 1)) * 1e6) / 1e6;
}

export function setPrecompSpeed(layer: LottieLayer, speed: number): void {
  layer.sr = Math.round((1 / speed) * 1e6) / 1e6;
}
