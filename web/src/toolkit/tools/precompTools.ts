import type { LottieAnimation, LottieLayer } from "../../editor/lottie";
import {
  assertExpandable,
  assertPrecomposable,
  compositionUsers,
  expandPrecomp,
  precompAsset,
  precompose,
  precompSpeed,
  setPrecompSpeed,
} from "../../editor/model/precomps";
import { layerById as findLayer } from "../../editor/model/stack";
import type { JsonSchema } from "../schema";
import { conflict, invalidInput, notFound, unsupported, type ToolDefinition } from "../types";
import { boundedLayerList } from "./answerBounds";
import { assertUnlocked, objectSchema, requireDocument, type EditorServices } from "./common";
import { activeComposition } from "./viewTools";

const layerIdSchema: JsonSchema = {
  type: "string",
  minLength: 1,
  description: "Id of the precomp layer, as get_editor_state lists it.",
};

function precompLayerOrThrow(anim: LottieAnimation, layerId: string): LottieLayer {
  const found = findLayer(anim, layerId);
  if (!found) throw notFound(`No layer has the id ${layerId} in the active composition.`);
  if (found.layer.ty !== 0) throw conflict(`Layer ${layerId} is not a precomp layer.`);
  return found.layer;
}

export function precomposeLayersTool(services: EditorServices): ToolDefinition<{ layerIds: string[]; name?: string }> {
  const { core } = services;
  return {
    name: "precompose_layers",
    description:
      "Move layers into a new composition (a precomp) that takes their place as one precomp layer, the size of the active composition, where the topmost of them was. They look the same; enter_precomp edits inside. Parent links and track mattes must not cross between the moved and the other layers. One undoable step.",
    inputSchema: objectSchema(
      {
        layerIds: {
          type: "array",
          minItems: 1,
          maxItems: 500,
          items: { type: "string", minLength: 1, description: "A layer id." },
          description: "Ids of the layers to move into the precomp.",
        },
        name: {
          type: "string",
          minLength: 1,
          maxLength: 200,
          description: 'Name of the precomp and its layer; defaults to "Precomp".',
        },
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
      assertPrecomposable(anim, moving);
      let compId = "";
      const historyIndex = core.change("Precompose", (draft) => {
        compId = precompose(draft.animation, moving, name ?? "Precomp");
      });
      const created = core.activeAnimation!.layers.find((l) => l.refId === compId)!;
      // The composition goes by the id enter_precomp takes and activeComposition shows: its layer's.
      return {
        data: { createdLayerId: created.ln, compositionId: created.ln, ...boundedLayerList(core), historyIndex },
      };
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
      if (!core.enterComposition(layerId))
        throw unsupported(`Precomp layer ${layerId} has no composition this editor can open.`);
      return { data: { activeComposition: activeComposition(core), ...boundedLayerList(core) } };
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
      return { data: { activeComposition: activeComposition(core), ...boundedLayerList(core) } };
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
      const asset = precompAsset(doc.animation, layer);
      if (!asset) throw unsupported(`Precomp layer ${layerId} has no composition this editor can open.`);
      assertExpandable(layer);
      const shared = compositionUsers(core.document!.animation, asset.id) > 1;
      const historyIndex = core.change("Expand precomp", (draft) =>
        expandPrecomp(draft.animation, layerId, asset.id, shared),
      );
      return { data: { removedLayerId: layerId, ...boundedLayerList(core), historyIndex } };
    },
  };
}

export function setPrecompTimeTool(
  services: EditorServices,
): ToolDefinition<{ layerId: string; timeOffset?: number; speed?: number }> {
  const { core } = services;
  return {
    name: "set_precomp_time",
    description:
      "Change how a precomp layer plays its composition: timeOffset shifts when the precomp's frame 0 happens (in frames of the containing composition), speed plays it faster (2) or slower (0.5). One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        timeOffset: {
          type: "number",
          minimum: -100000,
          maximum: 100000,
          description:
            "Frame of the containing composition at which the precomp's frame 0 plays (the layer's start time, as set_layer_timing names it).",
        },
        speed: {
          type: "number",
          minimum: 0.1,
          maximum: 10,
          description: "Playback speed of the precomp; 1 is normal.",
        },
      },
      ["layerId"],
    ),
    examples: [
      { layerId: "L4", timeOffset: 15 },
      { layerId: "L4", speed: 0.5 },
    ],
    run({ layerId, timeOffset, speed }) {
      const { doc } = requireDocument(core);
      precompLayerOrThrow(doc.animation, layerId);
      assertUnlocked(core, layerId);
      if (timeOffset === undefined && speed === undefined) throw invalidInput("Give timeOffset, speed or both.");
      const historyIndex = core.change("Precomp time", (draft) => {
        const layer = findLayer(draft.animation, layerId)!.layer;
        if (timeOffset !== undefined) layer.st = timeOffset;
        if (speed !== undefined) setPrecompSpeed(layer, speed);
      });
      const layer = findLayer(core.activeAnimation!, layerId)!.layer;
      return { data: { layerId, timeOffset: layer.st ?? 0, speed: precompSpeed(layer), historyIndex } };
    },
  };
}
