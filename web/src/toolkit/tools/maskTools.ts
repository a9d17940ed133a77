import { findLayer, isAnimatedProperty, layerTime, setPropertyKeyframe, type Easing } from "../../editor/layers";
import type { LottieAnimation, LottieLayer } from "../../editor/lottie";
import { ellipsePath, fromLottiePath, rectanglePath, toLottiePath, type LottiePath } from "../../editor/paths";
import type { JsonSchema } from "../schema";
import { conflict, invalidInput, notFound, type ToolDefinition } from "../types";
import {
  keyframeAtSchemas,
  assertFramesInComposition,
  assertUnlocked,
  findLayerOrThrow,
  objectSchema,
  pointSchema,
  requireDocument,
  type EditorServices,
} from "./common";
import { nodesSchema, toNodes, type NodeInput } from "./pathTools";

const MODES = { add: "a", subtract: "s", intersect: "i" } as const;
type MaskMode = keyof typeof MODES;
const MODE_NAMES: Record<string, MaskMode | "none"> = { a: "add", s: "subtract", i: "intersect", n: "none" };

const geometryFields = {
  shape: {
    type: "string",
    enum: ["rectangle", "ellipse", "path"],
    description: "Outline of the mask: a rectangle, an ellipse, or a path through nodes.",
  },
  position: pointSchema("[x, y] centre of a rectangle or ellipse mask in the layer's own pixels."),
  size: pointSchema("[width, height] of a rectangle or ellipse mask in pixels."),
  cornerRadius: {
    type: "number",
    minimum: 0,
    maximum: 10000,
    description: "Corner radius of a rectangle mask in pixels.",
  },
  nodes: { ...nodesSchema, description: "Nodes of a path mask (closed), in the layer's own pixels." },
} satisfies Record<string, JsonSchema>;

const styleFields = {
  mode: {
    type: "string",
    enum: ["add", "subtract", "intersect"],
    description: "How the mask combines with the masks before it; the first mask usually adds.",
  },
  inverted: { type: "boolean", description: "True keeps what lies outside the outline instead of inside." },
  feather: { type: "number", minimum: 0, maximum: 1000, description: "Softness of the mask's edge in pixels." },
  expansion: {
    type: "number",
    minimum: -10000,
    maximum: 10000,
    description: "Pixels by which the mask's outline grows outward (negative shrinks it).",
  },
  opacity: { type: "number", minimum: 0, maximum: 100, description: "Strength of the mask in percent." },
} satisfies Record<string, JsonSchema>;

interface GeometryInput {
  shape?: "rectangle" | "ellipse" | "path";
  position?: number[];
  size?: number[];
  cornerRadius?: number;
  nodes?: NodeInput[];
}
interface StyleInput {
  mode?: MaskMode;
  inverted?: boolean;
  feather?: number;
  expansion?: number;
  opacity?: number;
}

function outline(input: GeometryInput): LottiePath {
  if (input.shape === "path") {
    if (!input.nodes) throw invalidInput("nodes is required for a path mask.");
    if (input.position || input.size || input.cornerRadius !== undefined)
      throw invalidInput("position, size and cornerRadius are for rectangle and ellipse masks.");
    return toLottiePath(toNodes(input.nodes), true);
  }
  if (input.nodes) throw invalidInput("nodes is only for a path mask.");
  if (!input.position || !input.size)
    throw invalidInput(
      `position and size are required for a${input.shape === "ellipse" ? "n ellipse" : " rectangle"} mask.`,
    );
  if (input.shape === "ellipse" && input.cornerRadius !== undefined)
    throw invalidInput("cornerRadius is only for a rectangle mask.");
  const [x, y] = input.position;
  const [w, h] = input.size;
  return input.shape === "ellipse" ? ellipsePath(x, y, w, h) : rectanglePath(x, y, w, h, input.cornerRadius ?? 0);
}

/** Where the mask's outline, feather, expansion and opacity are keyframed; absent for static values. */
interface KeyframeAt {
  frame: number;
  easing: Easing;
}

function applyStyle(mask: Record<string, any>, style: StyleInput, at?: KeyframeAt): void {
  if (style.mode !== undefined) mask.mode = MODES[style.mode];
  if (style.inverted !== undefined) mask.inv = style.inverted;
  const set = (key: string, value: number[]) => {
    const k = value.length === 1 ? value[0] : value;
    if (at) setPropertyKeyframe((mask[key] ??= { a: 0, k }), at.frame, value, at.easing);
    else mask[key] = { a: 0, k };
  };
  // Lottie keeps a mask's feather in f, as a horizontal and a vertical amount, and its expansion in x.
  if (style.feather !== undefined) set("f", [style.feather, style.feather]);
  if (style.expansion !== undefined) set("x", [style.expansion]);
  if (style.opacity !== undefined) set("o", [style.opacity]);
}

/** The node count of a mask's outline, static or at its first keyframe. */
function outlineNodeCount(mask: Record<string, any>): number {
  const path = isAnimatedProperty(mask.pt) ? mask.pt.k[0]?.s?.[0] : mask.pt?.k;
  return Array.isArray(path?.v) ? path.v.length : 0;
}

function summarizeMask(mask: Record<string, any>) {
  const path = mask.pt?.a === 1 ? "animated" : fromLottiePath(mask.pt?.k ?? { v: [] });
  return {
    id: mask.ln,
    name: mask.nm ?? "",
    mode: MODE_NAMES[mask.mode] ?? mask.mode,
    inverted: mask.inv === true,
    feather: mask.f?.a === 1 ? "animated" : Array.isArray(mask.f?.k) ? mask.f.k[0] : (mask.f?.k ?? 0),
    expansion: mask.x?.a === 1 ? "animated" : (mask.x?.k ?? 0),
    opacity: mask.o?.a === 1 ? "animated" : (mask.o?.k ?? 100),
    nodeCount: path === "animated" ? "animated" : path.nodes.length,
  };
}

function locateMask(anim: LottieAnimation, maskId: string): { layer: LottieLayer; index: number } | null {
  for (const layer of anim.layers) {
    const index = Array.isArray(layer.masksProperties)
      ? layer.masksProperties.findIndex((m: any) => m?.ln === maskId)
      : -1;
    if (index >= 0) return { layer, index };
  }
  return null;
}

function masksOf(services: EditorServices, layerId: string) {
  return (findLayer(services.core.activeAnimation!, layerId)!.layer.masksProperties ?? []).map(summarizeMask);
}

export function addLayerMaskTool(
  services: EditorServices,
): ToolDefinition<{ layerId: string } & GeometryInput & StyleInput> {
  const { core } = services;
  return {
    name: "add_layer_mask",
    description:
      "Add a mask to a layer so only the part inside the outline shows (or outside, when inverted): a rectangle, an ellipse or a closed path, in the layer's own pixels. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: { type: "string", minLength: 1, description: "Id of the layer to mask." },
        ...geometryFields,
        ...styleFields,
      },
      ["layerId", "shape"],
    ),
    examples: [
      { layerId: "L1", shape: "ellipse", position: [540, 540], size: [400, 400] },
      {
        layerId: "L1",
        shape: "rectangle",
        position: [0, 0],
        size: [200, 100],
        cornerRadius: 12,
        mode: "subtract",
        feather: 6,
      },
      {
        layerId: "L2",
        shape: "path",
        nodes: [{ point: [0, 0] }, { point: [300, 0] }, { point: [150, 200] }],
        inverted: true,
      },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const found = findLayerOrThrow(doc.animation, input.layerId);
      assertUnlocked(services.core, found.layer.ln);
      const path = outline(input);
      const historyIndex = core.change("Add mask", (draft) => {
        const layer = findLayer(draft.animation, input.layerId)!.layer;
        const masks = (layer.masksProperties ??= []);
        const mask: Record<string, any> = {
          nm: `Mask ${masks.length + 1}`,
          mode: "a",
          inv: false,
          pt: { a: 0, k: path },
          o: { a: 0, k: 100 },
          x: { a: 0, k: 0 },
        };
        applyStyle(mask, input);
        masks.push(mask);
        layer.hasMask = true;
      });
      const masks = masksOf(services, input.layerId);
      return { data: { layerId: input.layerId, createdMaskId: masks.at(-1)!.id, masks, historyIndex } };
    },
  };
}

export function updateLayerMaskTool(
  services: EditorServices,
): ToolDefinition<{ maskId: string; frame?: number; easing?: Easing } & GeometryInput & StyleInput> {
  const { core } = services;
  return {
    name: "update_layer_mask",
    description:
      "Change a mask by its id: its mode, inversion, feather, expansion and opacity, and its outline when shape (with its position and size, or nodes) is given. With frame, the outline, feather, expansion and opacity given become keyframes at that frame (an outline keeps its node count, so a rectangle grows into a wider rectangle). One undoable step.",
    inputSchema: objectSchema(
      {
        maskId: {
          type: "string",
          minLength: 1,
          description: "Id of the mask, as add_layer_mask or get_layer_detail gives it.",
        },
        ...geometryFields,
        ...styleFields,
        ...keyframeAtSchemas(
          "Frame at which to keyframe the outline, feather, expansion and opacity given; they are set as static values when left out.",
        ),
      },
      ["maskId"],
    ),
    examples: [
      { maskId: "M1", feather: 20 },
      { maskId: "M1", shape: "ellipse", position: [0, 0], size: [300, 300], inverted: false },
      { maskId: "M1", shape: "rectangle", position: [300, 200], size: [600, 400], frame: 14, easing: "easeInOut" },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const found = locateMask(doc.animation, input.maskId);
      if (!found) throw notFound(`No mask has the id ${input.maskId}.`);
      assertUnlocked(services.core, found.layer.ln);
      const geometryGiven =
        input.position !== undefined ||
        input.size !== undefined ||
        input.nodes !== undefined ||
        input.cornerRadius !== undefined;
      if (geometryGiven && input.shape === undefined)
        throw invalidInput("shape is required to change the mask's outline.");
      const path = input.shape !== undefined ? outline(input) : null;
      const mask = found.layer.masksProperties[found.index];
      if (input.easing !== undefined && input.frame === undefined)
        throw invalidInput("easing needs frame: it is the easing of a keyframe.");
      if (input.frame !== undefined) assertFramesInComposition(doc.animation, [input.frame], (f) => `frame ${f} is`);
      const at =
        input.frame === undefined
          ? undefined
          : { frame: layerTime(found.layer, input.frame), easing: input.easing ?? "easeInOut" };
      if (at && path && path.v.length !== outlineNodeCount(mask)) {
        throw conflict(
          `An animated outline keeps its node count: mask ${input.maskId} has ${outlineNodeCount(mask)} nodes and the new outline ${path.v.length}.`,
        );
      }
      if (!at) {
        for (const [given, key, field] of [
          [path, "pt", "outline"],
          [input.feather, "f", "feather"],
          [input.expansion, "x", "expansion"],
          [input.opacity, "o", "opacity"],
        ] as const) {
          if (given !== undefined && given !== null && isAnimatedProperty(mask[key]))
            throw conflict(`The ${field} of mask ${input.maskId} has keyframes; give frame to set a keyframe.`);
        }
      }
      if (
        !path &&
        input.mode === undefined &&
        input.inverted === undefined &&
        input.feather === undefined &&
        input.expansion === undefined &&
        input.opacity === undefined
      ) {
        throw invalidInput("Give at least one value to change.");
      }
      const layerId = found.layer.ln!;
      const historyIndex = core.change("Update mask", (draft) => {
        const target = locateMask(draft.animation, input.maskId)!;
        const m = target.layer.masksProperties[target.index];
        if (path && at) setPropertyKeyframe(m.pt, at.frame, [path], at.easing);
        else if (path) m.pt = { a: 0, k: path };
        applyStyle(m, input, at);
      });
      return { data: { layerId, masks: masksOf(services, layerId), historyIndex } };
    },
  };
}

export function removeLayerMaskTool(services: EditorServices): ToolDefinition<{ maskId: string }> {
  const { core } = services;
  return {
    name: "remove_layer_mask",
    description: "Remove a mask by its id. One undoable step.",
    inputSchema: objectSchema({ maskId: { type: "string", minLength: 1, description: "Id of the mask to remove." } }, [
      "maskId",
    ]),
    examples: [{ maskId: "M1" }],
    run({ maskId }) {
      const { doc } = requireDocument(core);
      const found = locateMask(doc.animation, maskId);
      if (!found) throw notFound(`No mask has the id ${maskId}.`);
      assertUnlocked(services.core, found.layer.ln);
      const layerId = found.layer.ln!;
      const historyIndex = core.change("Remove mask", (draft) => {
        const target = locateMask(draft.animation, maskId)!;
        target.layer.masksProperties.splice(target.index, 1);
        if (target.layer.masksProperties.length === 0) {
          delete target.layer.masksProperties;
          delete target.layer.hasMask;
        }
      });
      return { data: { removedMaskId: maskId, layerId, masks: masksOf(services, layerId), historyIndex } };
    },
  };
}

const MATTE_MODES = { alpha: 1, alphaInverted: 2, luma: 3, lumaInverted: 4 } as const;
type MatteMode = keyof typeof MATTE_MODES;

export function setTrackMatteTool(
  services: EditorServices,
): ToolDefinition<{ layerId: string; matteLayerId: string | null; mode?: MatteMode }> {
  const { core } = services;
  return {
    name: "set_track_matte",
    description:
      "Use another layer as a track matte: the layer shows only where the matte is opaque (alpha) or bright (luma), or the opposite when inverted. The matte layer is moved directly above the layer and no longer draws itself. matteLayerId null removes the matte. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: { type: "string", minLength: 1, description: "Id of the layer to matte." },
        matteLayerId: {
          type: ["string", "null"],
          description: "Id of the layer to use as the matte, or null to remove the layer's matte.",
        },
        mode: {
          type: "string",
          enum: ["alpha", "alphaInverted", "luma", "lumaInverted"],
          description: 'What of the matte decides visibility; defaults to "alpha".',
        },
      },
      ["layerId", "matteLayerId"],
    ),
    examples: [
      { layerId: "L2", matteLayerId: "L1" },
      { layerId: "L2", matteLayerId: "L3", mode: "lumaInverted" },
      { layerId: "L2", matteLayerId: null },
    ],
    run({ layerId, matteLayerId, mode }) {
      const { doc } = requireDocument(core);
      const anim = doc.animation;
      const target = findLayerOrThrow(anim, layerId);
      assertUnlocked(services.core, target.layer.ln);
      if (matteLayerId === null) {
        if (mode !== undefined) throw invalidInput("mode is only used when setting a matte.");
        if (!target.layer.tt) throw conflict(`Layer ${layerId} has no track matte.`);
      } else {
        if (matteLayerId === layerId) throw conflict("A layer cannot be its own matte.");
        const matte = findLayerOrThrow(anim, matteLayerId);
        assertUnlocked(services.core, matte.layer.ln);
        if (target.layer.td === 1) throw conflict(`Layer ${layerId} is itself a matte and cannot take one.`);
        if (matte.layer.tt) throw conflict(`Layer ${matteLayerId} uses a matte itself and cannot be one.`);
        const below = anim.layers[matte.index + 1];
        if (matte.layer.td === 1 && below !== target.layer)
          throw conflict(`Layer ${matteLayerId} is already the matte of ${below?.ln ?? "another layer"}.`);
      }
      const historyIndex = core.change(matteLayerId === null ? "Remove track matte" : "Set track matte", (draft) => {
        const layers = draft.animation.layers;
        const t = findLayer(draft.animation, layerId)!;
        // The old matte, directly above, stops being one.
        const oldMatte = t.layer.tt && t.index > 0 ? layers[t.index - 1] : null;
        if (oldMatte && oldMatte.td === 1) delete oldMatte.td;
        delete t.layer.tt;
        if (matteLayerId === null) return;
        const m = findLayer(draft.animation, matteLayerId)!;
        const [matteLayer] = layers.splice(m.index, 1);
        const at = layers.indexOf(t.layer);
        layers.splice(at, 0, matteLayer);
        matteLayer.td = 1;
        t.layer.tt = MATTE_MODES[mode ?? "alpha"];
      });
      const summaries = core.layerSummaries();
      const after = core.activeAnimation!.layers;
      return {
        data: {
          layerId,
          matteLayerId,
          order: summaries.map((l) => l.id),
          mattes: after
            .filter((l) => l.tt)
            .map((l) => ({
              layerId: l.ln,
              matteLayerId: after[after.indexOf(l) - 1]?.ln ?? null,
              mode: Object.keys(MATTE_MODES)[l.tt - 1],
            })),
          historyIndex,
        },
      };
    },
  };
}
