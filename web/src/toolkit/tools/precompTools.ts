import { defaultTransform, findLayer, nextLayerIndex, readProperty, stripIds } from "../../editor/layers";
import type { LottieAnimation, LottieLayer } from "../../editor/lottie";
import type { JsonSchema } from "../schema";
import { conflict, invalidInput, notFound, unsupported, type ToolDefinition } from "../types";
import { assertUnlocked, objectSchema, requireDocument, type EditorServices } from "./common";
import { activeComposition } from "./viewTools";

const layerIdSchema: JsonSchema = { type: "string", minLength: 1, description: "Id of the precomp layer, as get_editor_state lists it." };

function precompLayerOrThrow(anim: LottieAnimation, layerId: string): LottieLayer {
  const found = findLayer(anim, layerId);
  if (!found) throw notFound(`No layer has the id ${layerId} in the active composition.`);
  if (found.layer.ty !== 0) throw conflict(`Layer ${layerId} is not a precomp layer.`);
  return found.layer;
}

function newCompId(anim: LottieAnimation): string {
  const taken = new Set((anim.assets ?? []).map((a) => a.id));
  let n = 1;
  while (taken.has(`comp_${n}`)) n++;
  return `comp_${n}`;
}

export function precomposeLayersTool(services: EditorServices): ToolDefinition<{ layerIds: string[]; name?: string }> {
  const { core } = services;
  return {
    name: "precompose_layers",
    description:
      "Move layers into a new composition (a precomp) that takes their place as one precomp layer, the size of the active composition, where the topmost of them was. They look the same; enter_precomp edits inside. Parent links and track mattes must not cross between the moved and the other layers. One undoable step.",
    inputSchema: objectSchema(
      {
        layerIds: { type: "array", minItems: 1, maxItems: 500, items: { type: "string", minLength: 1, description: "A layer id." }, description: "Ids of the layers to move into the precomp." },
        name: { type: "string", minLength: 1, maxLength: 200, description: "Name of the precomp and its layer; defaults to \"Precomp\"." },
      },
      ["layerIds"],
    ),
    examples: [{ layerIds: ["L1", "L2"] }, { layerIds: ["L3"], name: "Logo" }],
    run({ layerIds, name }) {
      const { doc } = requireDocument(core);
      const anim = doc.animation;
      const moving = new Set<string>();
      for (const id of layerIds) {
        if (moving.has(id)) throw invalidInput(`layerIds lists ${id} twice.`);
        if (!findLayer(anim, id)) throw notFound(`No layer has the id ${id} in the active composition.`);
        assertUnlocked(core, id);
        moving.add(id);
      }
      const inMoving = (layer: LottieLayer | undefined) => !!layer && moving.has(layer.ln!);
      anim.layers.forEach((layer, index) => {
        const parent = layer.parent === undefined ? undefined : anim.layers.find((l) => l.ind === layer.parent);
        if (parent && inMoving(layer) !== inMoving(parent)) throw conflict(`Layer ${layer.ln} is parented to ${parent.ln}, and only one of them would move.`);
        if (layer.tt && inMoving(layer) !== inMoving(anim.layers[index - 1])) throw conflict(`Layer ${layer.ln} and its track matte would be separated.`);
      });
      let compId = "";
      const historyIndex = core.change("Precompose", (draft) => {
        const comp = draft.animation;
        const moved = comp.layers.filter((l) => moving.has(l.ln!));
        const topmost = comp.layers.findIndex((l) => moving.has(l.ln!));
        compId = newCompId(comp);
        (comp.assets ??= []).push({ id: compId, nm: name ?? "Precomp", layers: moved });
        const layer: LottieLayer = {
          ddd: 0,
          ty: 0,
          nm: name ?? "Precomp",
          refId: compId,
          sr: 1,
          ks: defaultTransform([0, 0]),
          ao: 0,
          w: comp.w,
          h: comp.h,
          ip: Math.min(...moved.map((l) => l.ip)),
          op: Math.max(...moved.map((l) => l.op)),
          st: 0,
          bm: 0,
          ind: nextLayerIndex(comp.layers),
        };
        const rest = comp.layers.filter((l) => !moving.has(l.ln!));
        const before = comp.layers.slice(0, topmost).filter((l) => !moving.has(l.ln!)).length;
        rest.splice(before, 0, layer);
        comp.layers = rest;
      });
      const created = core.activeAnimation!.layers.find((l) => l.refId === compId)!;
      return { data: { createdLayerId: created.ln, compositionId: compId, layers: core.layerSummaries(), historyIndex } };
    },
  };
}

export function enterPrecompTool(services: EditorServices): ToolDefinition<{ layerId: string }> {
  const { core } = services;
  return {
    name: "enter_precomp",
    description:
      "Work inside a precomp: from now on the layer tools and get_editor_state act on the layers of this precomp layer's composition, with its size and its own frames. exit_precomp goes back out. Not an undo step.",
    inputSchema: objectSchema({ layerId: layerIdSchema }, ["layerId"]),
    examples: [{ layerId: "L4" }],
    run({ layerId }) {
      const { doc } = requireDocument(core);
      precompLayerOrThrow(doc.animation, layerId);
      if (!core.enterComposition(layerId)) throw unsupported(`Precomp layer ${layerId} has no composition this editor can open.`);
      return { data: { activeComposition: activeComposition(core), layers: core.layerSummaries() } };
    },
  };
}

export function exitPrecompTool(services: EditorServices): ToolDefinition<Record<string, never>> {
  const { core } = services;
  return {
    name: "exit_precomp",
    description: "Leave the precomp entered with enter_precomp and work one level up again. Not an undo step.",
    inputSchema: objectSchema({}),
    examples: [{}],
    run() {
      requireDocument(core);
      if (!core.exitComposition()) throw conflict("The editor is already at the top level.");
      return { data: { activeComposition: activeComposition(core), layers: core.layerSummaries() } };
    },
  };
}

export function expandPrecompTool(services: EditorServices): ToolDefinition<{ layerId: string }> {
  const { core } = services;
  return {
    name: "expand_precomp",
    description:
      "Replace a precomp layer with the layers inside it, in its place in the stack, trimmed to the frames the precomp layer showed. The precomp layer must not move, scale, fade, shift time or carry masks, effects or a matte. The composition is removed when nothing else uses it. One undoable step.",
    inputSchema: objectSchema({ layerId: layerIdSchema }, ["layerId"]),
    examples: [{ layerId: "L4" }],
    run({ layerId }) {
      const { doc } = requireDocument(core);
      const layer = precompLayerOrThrow(doc.animation, layerId);
      assertUnlocked(core, layerId);
      const asset = (doc.animation.assets ?? []).find((a) => a.id === layer.refId && Array.isArray(a.layers));
      if (!asset) throw unsupported(`Precomp layer ${layerId} has no composition this editor can open.`);
      const position = readProperty(layer, "position");
      const anchor = readProperty(layer, "anchor");
      const scale = readProperty(layer, "scale");
      const rotation = readProperty(layer, "rotation");
      const opacity = readProperty(layer, "opacity");
      const identity =
        !position.animated && !anchor.animated && !scale.animated && !rotation.animated && !opacity.animated &&
        (position.value as number[])[0] === (anchor.value as number[])[0] && (position.value as number[])[1] === (anchor.value as number[])[1] &&
        (scale.value as number[])[0] === 100 && (scale.value as number[])[1] === 100 && rotation.value === 0 && opacity.value === 100;
      if (!identity) throw unsupported(`Precomp layer ${layerId} is moved, scaled, rotated, faded or animated, so its layers cannot be expanded unchanged.`);
      if ((layer.st ?? 0) !== 0 || (layer.sr ?? 1) !== 1 || layer.tm) throw unsupported(`Precomp layer ${layerId} shifts or remaps time, so its layers cannot be expanded unchanged.`);
      if (layer.tt || layer.td || layer.hasMask || (layer.ef ?? []).length > 0 || layer.parent !== undefined) {
        throw unsupported(`Precomp layer ${layerId} has a parent, masks, effects or a track matte, which its layers cannot take over.`);
      }
      const root = core.document!.animation;
      const users = [root.layers, ...(root.assets ?? []).map((a) => (Array.isArray(a.layers) ? (a.layers as LottieLayer[]) : []))]
        .flat()
        .filter((l) => l.ty === 0 && l.refId === asset.id).length;
      // A composition used by other precomp layers stays; this layer gets copies with new ids.
      const shared = users > 1;
      const historyIndex = core.change("Expand precomp", (draft) => {
        const comp = draft.animation;
        const target = findLayer(comp, layerId)!;
        const source = comp.assets!.find((a) => a.id === asset.id)!;
        const inner = (shared ? JSON.parse(JSON.stringify(source.layers)) : source.layers) as LottieLayer[];
        if (shared) inner.forEach(stripIds);
        let next = nextLayerIndex(comp.layers);
        const renumber = new Map<number | undefined, number>();
        for (const l of inner) {
          renumber.set(l.ind, next);
          l.ind = next++;
        }
        const kept: LottieLayer[] = [];
        for (const l of inner) {
          if (l.parent !== undefined) l.parent = renumber.get(l.parent);
          l.ip = Math.max(l.ip, target.layer.ip);
          l.op = Math.min(l.op, target.layer.op);
          if (l.op > l.ip) kept.push(l);
        }
        // Layers trimmed away entirely may still be parents of kept ones; keep links only to kept layers.
        const keptInds = new Set(kept.map((l) => l.ind));
        for (const l of kept) if (l.parent !== undefined && !keptInds.has(l.parent)) delete l.parent;
        comp.layers.splice(target.index, 1, ...kept);
        if (!shared) comp.assets = comp.assets!.filter((a) => a.id !== asset.id);
      });
      return { data: { removedLayerId: layerId, layers: core.layerSummaries(), historyIndex } };
    },
  };
}

export function setPrecompTimeTool(services: EditorServices): ToolDefinition<{ layerId: string; startOffset?: number; speed?: number }> {
  const { core } = services;
  return {
    name: "set_precomp_time",
    description:
      "Change how a precomp layer plays its composition: startOffset shifts when the precomp's frame 0 happens (in frames of the containing composition), speed plays it faster (2) or slower (0.5). One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        startOffset: { type: "number", minimum: -100000, maximum: 100000, description: "Frame of the containing composition at which the precomp's frame 0 plays." },
        speed: { type: "number", minimum: 0.1, maximum: 10, description: "Playback speed of the precomp; 1 is normal." },
      },
      ["layerId"],
    ),
    examples: [{ layerId: "L4", startOffset: 15 }, { layerId: "L4", speed: 0.5 }],
    run({ layerId, startOffset, speed }) {
      const { doc } = requireDocument(core);
      precompLayerOrThrow(doc.animation, layerId);
      assertUnlocked(core, layerId);
      if (startOffset === undefined && speed === undefined) throw invalidInput("Give startOffset, speed or both.");
      const historyIndex = core.change("Precomp time", (draft) => {
        const layer = findLayer(draft.animation, layerId)!.layer;
        if (startOffset !== undefined) layer.st = startOffset;
        if (speed !== undefined) layer.sr = Math.round((1 / speed) * 1e6) / 1e6;
      });
      const layer = findLayer(core.activeAnimation!, layerId)!.layer;
      return { data: { layerId, startOffset: layer.st ?? 0, speed: Math.round((1 / (layer.sr ?? 1)) * 1e6) / 1e6, historyIndex } };
    },
  };
}
