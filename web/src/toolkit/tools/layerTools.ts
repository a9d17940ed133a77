import type { EditorCore } from "../../editor/core";
import {
  EASINGS,
  TRANSFORM_PROPERTIES,
  isAnimated,
  isVectorProperty,
  readProperty,
  rgbaToHex,
  setKeyframe,
  setStatic,
  shapeGroup,
  summarizeShapePage,
  summarizeShapes,
  type Easing,
  type TransformProperty,
} from "../../editor/layers";
import { summarizeLayers, type LottieAnimation, type LottieLayer } from "../../editor/lottie";
import {
  centreOf,
  defaultTransform,
  newLayerTiming,
  nullLayer,
  shapeLayerOf,
  textLayerOf,
} from "../../editor/model/build";
import { ancestorOffset, hasSplitPosition, shiftPosition } from "../../editor/model/placement";
import {
  addOnTop,
  childrenOf,
  keepWholeMattePairs,
  layerById,
  moveLayer,
  nextLayerIndex,
  removeLayers,
  renumberLayers,
  reorderTarget,
  setParent,
  stripIds,
  type Placement,
} from "../../editor/model/stack";
import { dissolveGroup, groupLayers, insertCopy, setHidden, setTiming } from "../../editor/model/groups";
import { ensureFont, firstTextDocument, justifyName, textDocument, type FontFamily } from "../../editor/model/text";
import type { JsonSchema } from "../schema";
import { conflict, invalidInput, unsupported, type ToolDefinition } from "../types";
import {
  assertFramesInComposition,
  assertUnlocked,
  colorSchema,
  findLayerOrThrow,
  layerIdSchema,
  objectSchema,
  pointSchema,
  requireDocument,
  type EditorServices,
} from "./common";
import { applyTangents, checkTangents, tangentSchemas } from "./keyframeTools";
import {
  ANSWER_BOUNDS,
  boundedLayerList,
  cursorSchema,
  jsonLengthUpTo,
  limitSchema,
  pageAt,
  pageNote,
} from "./answerBounds";
import { summarizeEffect } from "./layerEffectTools";

// ----- shared schema pieces -----

const layerIdsSchema: JsonSchema = {
  type: "array",
  minItems: 1,
  maxItems: 500,
  items: { type: "string", minLength: 1, description: "A layer id." },
  description: "Ids of the layers, as get_editor_state lists them.",
};
const nameSchema: JsonSchema = {
  type: "string",
  minLength: 1,
  maxLength: 200,
  description: "Layer name shown in the layer list.",
};
const frameSchema = (description: string): JsonSchema => ({ type: "number", minimum: 0, maximum: 100000, description });
const parentSchema: JsonSchema = {
  type: ["string", "null"],
  description: "Id of the layer to parent this one to, or null for no parent.",
};

// ----- helpers -----

function layerOrThrow(anim: LottieAnimation, id: string): LottieLayer {
  return findLayerOrThrow(anim, id).layer;
}

function unlocked(core: EditorCore, ids: string[]): void {
  for (const id of ids) {
    assertUnlocked(core, id);
  }
}

function summariesOf(core: EditorCore, ids: string[]) {
  const all = core.layerSummaries();
  return ids.map((id) => all.find((layer) => layer.id === id)).filter((layer) => layer !== undefined);
}

function uniqueIds(ids: string[], field: string): string[] {
  const seen = new Set<string>();
  for (const id of ids) {
    if (seen.has(id)) throw invalidInput(`${field} lists ${id} twice.`);
    seen.add(id);
  }
  return ids;
}

/** Inserts a layer on top (Lottie lists the top layer first) and answers its id. */
function addLayer(
  core: EditorCore,
  label: string,
  build: (anim: LottieAnimation) => LottieLayer,
): { id: string; historyIndex: number } {
  const historyIndex = core.change(label, (draft) => addOnTop(draft.animation, build(draft.animation)));
  // Ids are given when the change is kept; the new layer is the top one.
  return { id: core.activeAnimation!.layers[0].ln!, historyIndex };
}

function changed(core: EditorCore, ids: string[], historyIndex: number, extra: Record<string, unknown> = {}) {
  return { data: { ...extra, layers: summariesOf(core, ids), historyIndex } };
}

/** Links a new layer to its parent; the link needs the layer's own index first. */
function withParent(anim: LottieAnimation, layer: LottieLayer, parentId: string | null | undefined): LottieLayer {
  if (parentId) {
    layer.ind = nextLayerIndex(anim.layers);
    setParent(anim, layer, parentId);
  }
  return layer;
}

// ----- tools -----

interface DetailInput {
  layerId: string;
  cursor?: number;
  limit?: number;
  startFrame?: number;
  endFrame?: number;
}

/** A transform property for the answer: its keyframes in the frames asked for, at most `limit` of them. */
function boundedProperty(
  layer: LottieLayer,
  property: TransformProperty,
  limit: number,
  startFrame?: number,
  endFrame?: number,
) {
  const read = readProperty(layer, property);
  if (!read.animated) return { read, cut: false };
  const inRange = read.keyframes.filter(
    (k) => (startFrame === undefined || k.frame >= startFrame) && (endFrame === undefined || k.frame <= endFrame),
  );
  const listed = inRange.slice(0, limit);
  if (listed.length === read.keyframes.length) return { read, cut: false };
  const next = inRange.length > limit ? { nextStartFrame: inRange[limit].frame } : {};
  return { read: { ...read, keyframes: listed, keyframeCount: read.keyframes.length, ...next }, cut: true };
}

export function layerDetailTool({ core }: EditorServices): ToolDefinition<DetailInput> {
  return {
    name: "get_layer_detail",
    readOnly: true,
    description:
      "Read one layer in full: its summary, every transform property (a static value or its keyframes with easing), its shapes and effects with ids, text, and the layer's Lottie JSON. A big layer comes in parts: the answer then says what it left out in a note, cursor reads on through the shapes and startFrame and endFrame choose the keyframes listed.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        cursor: cursorSchema("layer's shape items (counted depth first through their groups)"),
        limit: limitSchema("shape items, and keyframes of each transform property,", ANSWER_BOUNDS.shapeItems),
        startFrame: frameSchema("List only keyframes at this frame or later."),
        endFrame: frameSchema("List only keyframes at this frame or earlier."),
      },
      ["layerId"],
    ),
    examples: [
      { layerId: "L1" },
      { layerId: "L1", cursor: 200, limit: 100 },
      { layerId: "L1", startFrame: 30, endFrame: 60 },
    ],
    run({ layerId, cursor = 0, limit, startFrame, endFrame }) {
      const { doc } = requireDocument(core);
      const layer = layerOrThrow(doc.animation, layerId);
      if (startFrame !== undefined && endFrame !== undefined && endFrame < startFrame)
        throw invalidInput(`endFrame (${endFrame}) must not be before startFrame (${startFrame}).`);
      const notes: string[] = [];
      const keyLimit = limit ?? ANSWER_BOUNDS.keyframes;
      const properties = TRANSFORM_PROPERTIES.map(
        (property) => [property, boundedProperty(layer, property, keyLimit, startFrame, endFrame)] as const,
      );
      const transform = Object.fromEntries(properties.map(([property, { read }]) => [property, read]));
      const cutProperties = properties.filter(([, { cut }]) => cut).map(([property]) => property);
      if (cutProperties.length > 0) {
        notes.push(
          `The keyframes of ${cutProperties.join(", ")} are listed in part (keyframeCount is the whole); give startFrame (nextStartFrame reads on) and endFrame to read others.`,
        );
      }
      const shapeLimit = limit ?? ANSWER_BOUNDS.shapeItems;
      const { shapes, total } = summarizeShapePage(layer.shapes, cursor, shapeLimit);
      const shapePage = pageAt(total, cursor, shapeLimit);
      const shapesCut = shapePage.count < total;
      if (shapesCut)
        notes.push(
          pageNote(
            "shape items (depth first, with the groups that hold them)",
            shapePage,
            (next) => `cursor ${next} lists the next ones.`,
          ),
        );
      const lottieFits = jsonLengthUpTo(layer, ANSWER_BOUNDS.lottieCharacters) <= ANSWER_BOUNDS.lottieCharacters;
      if (!lottieFits)
        notes.push(
          `The layer's Lottie JSON (over ${ANSWER_BOUNDS.lottieCharacters} characters) is left out; the fields above describe it.`,
        );
      const textDoc = firstTextDocument(layer);
      return {
        data: {
          layer: summarizeLayers(doc.animation.layers, new Set(core.isLocked(layerId) ? [layerId] : [])).find(
            (l) => l.id === layerId,
          ),
          timeOffset: layer.st ?? 0,
          transform,
          shapes,
          ...(shapesCut ? { shapePage } : {}),
          effects: (layer.ef ?? []).map(summarizeEffect),
          masks: (layer.masksProperties ?? []).map((m: Record<string, any>) => ({
            id: m.ln,
            name: m.nm ?? "",
            mode: ({ a: "add", s: "subtract", i: "intersect", n: "none" } as Record<string, string>)[m.mode] ?? m.mode,
            inverted: m.inv === true,
          })),
          trackMatte: layer.tt
            ? {
                mode: ["alpha", "alphaInverted", "luma", "lumaInverted"][layer.tt - 1],
                matteLayerId: doc.animation.layers[doc.animation.layers.indexOf(layer) - 1]?.ln ?? null,
              }
            : null,
          isMatte: layer.td === 1,
          ...(textDoc
            ? {
                text: {
                  text: textDoc.t,
                  fontSize: textDoc.s,
                  fontFamily: textDoc.f,
                  color: rgbaToHex(textDoc.fc),
                  justify: justifyName(textDoc.j),
                },
              }
            : {}),
          lottie: lottieFits ? layer : null,
          ...(notes.length > 0 ? { note: notes.join(" ") } : {}),
        },
      };
    },
  };
}

export function deleteLayersTool({ core }: EditorServices): ToolDefinition<{ layerIds: string[] }> {
  return {
    name: "delete_layers",
    description:
      "Delete layers. Layers parented to a deleted layer lose that parent. One undoable step; nothing is deleted if any id is unknown.",
    inputSchema: objectSchema({ layerIds: layerIdsSchema }, ["layerIds"]),
    examples: [{ layerIds: ["L3"] }, { layerIds: ["L1", "L2"] }],
    run({ layerIds }) {
      const { doc } = requireDocument(core);
      uniqueIds(layerIds, "layerIds");
      layerIds.forEach((id) => layerOrThrow(doc.animation, id));
      unlocked(core, layerIds);
      const historyIndex = core.change("Delete layers", (draft) => {
        removeLayers(draft.animation, layerIds);
      });
      return { data: { deletedLayerIds: layerIds, ...boundedLayerList(core), historyIndex } };
    },
  };
}

export function duplicateLayerTool({ core }: EditorServices): ToolDefinition<{ layerId: string; name?: string }> {
  return {
    name: "duplicate_layer",
    description:
      "Duplicate a layer with its shapes, effects, masks and keyframes; the copy goes directly above the original (above its track matte, if it has one; the copy has none) and gets new ids. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        name: { ...nameSchema, description: 'Name of the copy; defaults to the original\'s name followed by " copy".' },
      },
      ["layerId"],
    ),
    examples: [{ layerId: "L1" }, { layerId: "L1", name: "Dot 2" }],
    async run({ layerId, name }, { checkpoint }) {
      const source = layerOrThrow(requireDocument(core).doc.animation, layerId);
      let copy = JSON.parse(JSON.stringify(source)) as LottieLayer;
      await checkpoint();
      // The stage may have changed the layer meanwhile; then copy it as it is now.
      const current = layerOrThrow(requireDocument(core).doc.animation, layerId);
      if (current !== source) copy = JSON.parse(JSON.stringify(current));
      let copyIndex = 0;
      const historyIndex = core.change("Duplicate layer", (draft) => {
        const original = layerById(draft.animation, layerId)!.layer;
        copyIndex = insertCopy(draft.animation, layerId, copy, name ?? `${original.nm ?? layerId} copy`);
      });
      const id = core.activeAnimation!.layers[copyIndex].ln!;
      return changed(core, [id, layerId], historyIndex, { createdLayerId: id });
    },
  };
}

export function reorderLayerTool({ core }: EditorServices): ToolDefinition<{ layerId: string; placement: Placement }> {
  return {
    name: "reorder_layer",
    description:
      "Move a layer in the stacking order: to the front (top), to the back (bottom), or one step forward or backward. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        placement: {
          type: "string",
          enum: ["front", "back", "forward", "backward"],
          description: "Where to move the layer in the stack.",
        },
      },
      ["layerId", "placement"],
    ),
    examples: [
      { layerId: "L2", placement: "front" },
      { layerId: "L1", placement: "backward" },
    ],
    run({ layerId, placement }) {
      const { doc } = requireDocument(core);
      const { index } = findLayerOrThrow(doc.animation, layerId);
      const target = reorderTarget(doc.animation, index, placement);
      const historyIndex = core.change("Reorder layer", (draft) => moveLayer(draft.animation, index, target));
      return { data: { order: core.layerSummaries().map((l) => l.id), historyIndex } };
    },
  };
}

interface NullInput {
  name?: string;
  position?: number[];
  parentId?: string | null;
  inFrame?: number;
  outFrame?: number;
}

export function addNullLayerTool({ core }: EditorServices): ToolDefinition<NullInput> {
  return {
    name: "add_null_layer",
    description:
      "Add an invisible null layer, used as a parent to move several layers together. It goes on top of the stack. One undoable step.",
    inputSchema: objectSchema({
      name: nameSchema,
      position: pointSchema("[x, y] position in composition pixels; defaults to the centre."),
      parentId: parentSchema,
      inFrame: frameSchema("Frame where the layer starts; defaults to the animation's in frame."),
      outFrame: frameSchema("Frame where the layer ends; defaults to the animation's out frame."),
    }),
    examples: [{}, { name: "Rig", position: [540, 540], inFrame: 0, outFrame: 60 }],
    run(input) {
      const { doc } = requireDocument(core);
      if (input.parentId) layerOrThrow(doc.animation, input.parentId);
      const { id, historyIndex } = addLayer(core, "Add null layer", (anim) =>
        withParent(
          anim,
          nullLayer(
            input.name ?? "Null",
            (input.position as [number, number]) ?? centreOf(anim),
            newLayerTiming(anim, input.inFrame, input.outFrame),
          ),
          input.parentId,
        ),
      );
      return changed(core, [id], historyIndex, { createdLayerId: id });
    },
  };
}

export function selectLayersTool({
  core,
}: EditorServices): ToolDefinition<{ layerIds: string[]; mode?: "replace" | "add" | "remove" }> {
  return {
    name: "select_layers",
    description:
      'Change which layers are selected in the editor, so the user sees what you are working on. Selection is not an undo step. An empty list with mode "replace" clears it.',
    inputSchema: objectSchema(
      {
        layerIds: { ...layerIdsSchema, minItems: 0 },
        mode: {
          type: "string",
          enum: ["replace", "add", "remove"],
          description: "Replace the selection (default), add to it, or remove from it.",
        },
      },
      ["layerIds"],
    ),
    examples: [{ layerIds: ["L1"] }, { layerIds: [], mode: "replace" }, { layerIds: ["L2"], mode: "add" }],
    run({ layerIds, mode = "replace" }) {
      const { doc } = requireDocument(core);
      layerIds.forEach((id) => layerOrThrow(doc.animation, id));
      const current = core.selection;
      const next =
        mode === "replace"
          ? layerIds
          : mode === "add"
            ? [...current, ...layerIds]
            : current.filter((id) => !layerIds.includes(id));
      core.select(next);
      return { data: { selection: [...core.selection] } };
    },
  };
}

export function setLayerSwitchesTool({
  core,
}: EditorServices): ToolDefinition<{ layerIds: string[]; hidden?: boolean; locked?: boolean }> {
  return {
    name: "set_layer_switches",
    description:
      "Hide or show layers (hidden is saved in the animation and is an undoable step) and lock or unlock them (a lock keeps tools from changing the layer; it is editor state, not an undo step).",
    inputSchema: objectSchema(
      {
        layerIds: layerIdsSchema,
        hidden: { type: "boolean", description: "True hides the layers, false shows them." },
        locked: { type: "boolean", description: "True locks the layers against changes, false unlocks them." },
      },
      ["layerIds"],
    ),
    examples: [
      { layerIds: ["L2"], hidden: true },
      { layerIds: ["L1", "L2"], locked: false },
      { layerIds: ["L1"], hidden: false, locked: true },
    ],
    run({ layerIds, hidden, locked }) {
      const { doc } = requireDocument(core);
      if (hidden === undefined && locked === undefined) throw invalidInput("Give hidden, locked or both.");
      uniqueIds(layerIds, "layerIds");
      layerIds.forEach((id) => layerOrThrow(doc.animation, id));
      if (hidden !== undefined) unlocked(core, layerIds);
      let historyIndex = core.historyPosition;
      if (hidden !== undefined) {
        historyIndex = core.change(hidden ? "Hide layers" : "Show layers", (draft) => {
          for (const id of layerIds) {
            setHidden(layerById(draft.animation, id)!.layer, hidden);
          }
        });
      }
      if (locked !== undefined) core.setLocked(layerIds, locked);
      return changed(core, layerIds, historyIndex);
    },
  };
}

export function setLayerTimingTool({
  core,
}: EditorServices): ToolDefinition<{ layerId: string; inFrame?: number; outFrame?: number; timeOffset?: number }> {
  return {
    name: "set_layer_timing",
    description:
      "Set when a layer is visible (inFrame to outFrame) and shift its own keyframes in time (timeOffset, in frames: a layer's keyframes play timeOffset frames later). One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        inFrame: frameSchema("Frame where the layer appears."),
        outFrame: frameSchema("Frame where the layer disappears; must be after inFrame."),
        timeOffset: {
          type: "number",
          minimum: -100000,
          maximum: 100000,
          description: "Frames by which the layer's keyframes are shifted (Lottie's start time).",
        },
      },
      ["layerId"],
    ),
    examples: [
      { layerId: "L1", inFrame: 10, outFrame: 60 },
      { layerId: "L2", timeOffset: 5 },
    ],
    run({ layerId, inFrame, outFrame, timeOffset }) {
      const { doc } = requireDocument(core);
      const layer = layerOrThrow(doc.animation, layerId);
      if (inFrame === undefined && outFrame === undefined && timeOffset === undefined)
        throw invalidInput("Give inFrame, outFrame or timeOffset.");
      unlocked(core, [layerId]);
      const ip = inFrame ?? layer.ip;
      const op = outFrame ?? layer.op;
      if (op <= ip) throw invalidInput(`outFrame (${op}) must be after inFrame (${ip}).`);
      const historyIndex = core.change("Layer timing", (draft) => {
        setTiming(layerById(draft.animation, layerId)!.layer, ip, op, timeOffset);
      });
      return changed(core, [layerId], historyIndex);
    },
  };
}

interface ShapeLayerInput {
  shape: "rectangle" | "ellipse" | "star" | "polygon";
  name?: string;
  position?: number[];
  size?: number[];
  fill?: string;
  stroke?: string;
  strokeWidth?: number;
  cornerRadius?: number;
  points?: number;
  parentId?: string | null;
  inFrame?: number;
  outFrame?: number;
}

export function addShapeLayerTool({ core }: EditorServices): ToolDefinition<ShapeLayerInput> {
  return {
    name: "add_shape_layer",
    description:
      "Add a shape layer holding one rectangle, ellipse, star or polygon, centred on its position, with a fill and optionally a stroke. It goes on top of the stack; the layer's anchor is the shape's centre. One undoable step.",
    inputSchema: objectSchema(
      {
        shape: { type: "string", enum: ["rectangle", "ellipse", "star", "polygon"], description: "Kind of geometry." },
        name: nameSchema,
        position: pointSchema("[x, y] centre in composition pixels; defaults to the composition's centre."),
        size: pointSchema(
          "[width, height] in pixels; defaults to a quarter of the composition's shorter side. Stars and polygons use the smaller of the two as their diameter.",
        ),
        fill: colorSchema(
          'Fill colour, "#RRGGBB" or "#RRGGBBAA"; defaults to "#2F6BFF" unless only a stroke is given.',
        ),
        stroke: colorSchema('Stroke colour, "#RRGGBB" or "#RRGGBBAA"; no stroke when left out.'),
        strokeWidth: {
          type: "number",
          minimum: 0,
          maximum: 1000,
          description: "Stroke width in pixels; defaults to 4.",
        },
        cornerRadius: {
          type: "number",
          minimum: 0,
          maximum: 10000,
          description: "Corner radius of a rectangle in pixels; defaults to 0.",
        },
        points: {
          type: "integer",
          minimum: 3,
          maximum: 100,
          description: "Number of points of a star or sides of a polygon; defaults to 5.",
        },
        parentId: parentSchema,
        inFrame: frameSchema("Frame where the layer starts; defaults to the animation's in frame."),
        outFrame: frameSchema("Frame where the layer ends; defaults to the animation's out frame."),
      },
      ["shape"],
    ),
    examples: [
      { shape: "ellipse" },
      { shape: "rectangle", name: "Card", position: [540, 600], size: [600, 360], fill: "#FFFFFF", cornerRadius: 32 },
      { shape: "star", points: 6, size: [200, 200], stroke: "#FFCC00", strokeWidth: 8, parentId: null },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      if (input.parentId) layerOrThrow(doc.animation, input.parentId);
      const { id, historyIndex } = addLayer(core, "Add shape layer", (anim) => {
        const side = Math.round(Math.min(anim.w, anim.h) / 4);
        const group = shapeGroup({
          shape: input.shape,
          size: (input.size as [number, number]) ?? [side, side],
          fill: input.fill ?? (input.stroke ? undefined : "#2F6BFF"),
          stroke: input.stroke,
          strokeWidth: input.strokeWidth ?? 4,
          cornerRadius: input.cornerRadius ?? 0,
          points: input.points ?? 5,
        });
        const name = input.name ?? `${input.shape[0].toUpperCase()}${input.shape.slice(1)}`;
        const ks = defaultTransform((input.position as [number, number]) ?? centreOf(anim));
        return withParent(
          anim,
          shapeLayerOf(name, ks, [group as any], newLayerTiming(anim, input.inFrame, input.outFrame)),
          input.parentId,
        );
      });
      return changed(core, [id], historyIndex, {
        createdLayerId: id,
        shapes: summarizeShapes(core.activeAnimation!.layers[0].shapes),
      });
    },
  };
}

interface TextLayerInput {
  text: string;
  name?: string;
  position?: number[];
  fontSize?: number;
  fontFamily?: FontFamily;
  color?: string;
  justify?: "left" | "center" | "right";
  inFrame?: number;
  outFrame?: number;
}

export function addTextLayerTool({ core }: EditorServices): ToolDefinition<TextLayerInput> {
  return {
    name: "add_text_layer",
    description:
      'Add a text layer. position is the start of the first line\'s baseline (its centre or end when justified so); lines break at "\\n". It goes on top of the stack. One undoable step.',
    inputSchema: objectSchema(
      {
        text: { type: "string", minLength: 1, maxLength: 2000, description: 'The text; "\\n" starts a new line.' },
        name: nameSchema,
        position: pointSchema(
          "[x, y] of the first baseline in composition pixels; defaults to the composition's centre.",
        ),
        fontSize: { type: "number", minimum: 1, maximum: 2000, description: "Font size in pixels; defaults to 72." },
        fontFamily: { type: "string", enum: ["DM Sans", "Manrope"], description: 'Typeface; defaults to "DM Sans".' },
        color: colorSchema('Text colour, "#RRGGBB" or "#RRGGBBAA"; defaults to "#111111".'),
        justify: {
          type: "string",
          enum: ["left", "center", "right"],
          description: 'Alignment of the lines on position; defaults to "center".',
        },
        inFrame: frameSchema("Frame where the layer starts; defaults to the animation's in frame."),
        outFrame: frameSchema("Frame where the layer ends; defaults to the animation's out frame."),
      },
      ["text"],
    ),
    examples: [
      { text: "Hello" },
      {
        text: "Line one\nLine two",
        fontSize: 48,
        fontFamily: "Manrope",
        color: "#FFFFFF",
        justify: "left",
        position: [80, 200],
      },
    ],
    run(input) {
      requireDocument(core);
      const family = input.fontFamily ?? "DM Sans";
      const { id, historyIndex } = addLayer(core, "Add text layer", (anim) => {
        ensureFont(anim, family);
        const color = input.color ?? "#111111";
        // A text's alpha is its layer's opacity.
        const alpha = color.length === 9 ? parseInt(color.slice(7, 9), 16) / 255 : 1;
        const ks = defaultTransform((input.position as [number, number]) ?? centreOf(anim));
        ks.o = { a: 0, k: Math.round(alpha * 100) };
        const text = textDocument({
          text: input.text,
          fontSize: input.fontSize ?? 72,
          family,
          color,
          justify: input.justify ?? "center",
        });
        return textLayerOf(
          input.name ?? input.text.split("\n")[0].slice(0, 40),
          ks,
          text,
          newLayerTiming(anim, input.inFrame, input.outFrame),
        );
      });
      return changed(core, [id], historyIndex, { createdLayerId: id });
    },
  };
}

interface UpdateLayerInput {
  layerId: string;
  name?: string;
  position?: number[];
  anchor?: number[];
  scale?: number[];
  rotation?: number;
  opacity?: number;
  parentId?: string | null;
}

const transformFields = {
  position: pointSchema("[x, y] position in composition pixels."),
  anchor: pointSchema("[x, y] anchor point in the layer's own pixels; the layer scales and rotates around it."),
  scale: pointSchema("[x, y] scale in percent (100 is the original size)."),
  rotation: { type: "number", minimum: -36000, maximum: 36000, description: "Rotation in degrees, clockwise." },
  opacity: { type: "number", minimum: 0, maximum: 100, description: "Opacity in percent." },
} as const;

export function updateLayerTool({ core }: EditorServices): ToolDefinition<UpdateLayerInput> {
  return {
    name: "update_layer",
    description:
      "Change a layer's name, parent or static transform (position, anchor, scale, rotation, opacity). A property that has keyframes is changed with set_transform_keyframe instead. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        name: nameSchema,
        ...transformFields,
        parentId: parentSchema,
      },
      ["layerId"],
    ),
    examples: [
      { layerId: "L1", position: [200, 300], opacity: 80 },
      { layerId: "L2", name: "Shadow", parentId: "L1" },
      { layerId: "L2", parentId: null, rotation: 45 },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const layer = layerOrThrow(doc.animation, input.layerId);
      const properties = TRANSFORM_PROPERTIES.filter((p) => input[p] !== undefined);
      if (properties.length === 0 && input.name === undefined && input.parentId === undefined)
        throw invalidInput("Give at least one field to change.");
      unlocked(core, [input.layerId]);
      for (const property of properties) {
        if (isAnimated(layer, property))
          throw conflict(`${property} of ${input.layerId} has keyframes; change it with set_transform_keyframe.`);
      }
      const historyIndex = core.change("Update layer", (draft) => {
        const target = layerById(draft.animation, input.layerId)!.layer;
        if (input.name !== undefined) target.nm = input.name;
        for (const property of properties) setStatic(target, property, input[property] as number | number[]);
        if (input.parentId !== undefined) setParent(draft.animation, target, input.parentId);
      });
      return changed(core, [input.layerId], historyIndex);
    },
  };
}

interface KeyframeInput {
  layerId: string;
  property: TransformProperty;
  frame: number;
  value: number | number[];
  easing?: Easing;
  inTangent?: number[];
  outTangent?: number[];
}

export function setTransformKeyframeTool({ core }: EditorServices): ToolDefinition<KeyframeInput> {
  return {
    name: "set_transform_keyframe",
    description:
      "Set a keyframe of a layer's transform property at a frame, replacing one already at that frame. A static property becomes animated. easing shapes the motion from this keyframe to the next; for position, inTangent and outTangent bend the motion path through this keyframe. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        property: { type: "string", enum: TRANSFORM_PROPERTIES, description: "Transform property to key." },
        frame: frameSchema("Frame of the keyframe, in frames of the animation."),
        value: {
          anyOf: [{ type: "number" }, { type: "array", items: { type: "number" }, minItems: 2, maxItems: 2 }],
          description:
            "[x, y] for position (pixels), anchor (pixels) and scale (percent); a number for rotation (degrees) and opacity (percent).",
        },
        easing: {
          type: "string",
          enum: EASINGS,
          description: 'Easing from this keyframe to the next; defaults to "easeInOut".',
        },
        ...tangentSchemas,
      },
      ["layerId", "property", "frame", "value"],
    ),
    examples: [
      { layerId: "L1", property: "position", frame: 0, value: [100, 540] },
      { layerId: "L1", property: "opacity", frame: 12, value: 100, easing: "easeOut" },
      { layerId: "L1", property: "scale", frame: 30, value: [120, 80], easing: "hold" },
      { layerId: "L1", property: "position", frame: 30, value: [880, 540], inTangent: [-150, -250] },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const layer = layerOrThrow(doc.animation, input.layerId);
      const vector = isVectorProperty(input.property);
      if (vector !== Array.isArray(input.value)) {
        throw invalidInput(
          vector ? `value must be [x, y] for ${input.property}.` : `value must be a number for ${input.property}.`,
        );
      }
      if (input.property === "opacity" && ((input.value as number) < 0 || (input.value as number) > 100))
        throw invalidInput("value must be from 0 to 100 for opacity.");
      assertFramesInComposition(doc.animation, [input.frame], (f) => `frame ${f} is`);
      unlocked(core, [input.layerId]);
      checkTangents(layer, input.property, [input], () => "");
      const historyIndex = core.change("Set keyframe", (draft) => {
        const target = layerById(draft.animation, input.layerId)!.layer;
        setKeyframe(target, input.property, input.frame, input.value, input.easing ?? "easeInOut");
        applyTangents(target, [input]);
      });
      const after = layerById(core.activeAnimation!, input.layerId)!.layer;
      return changed(core, [input.layerId], historyIndex, { [input.property]: readProperty(after, input.property) });
    },
  };
}

// ----- clipboard -----

function copyLayers(core: EditorCore, layerIds: string[]): void {
  const anim = core.activeAnimation!;
  // Keep stacking order, whatever order the ids came in.
  const layers = anim.layers.filter((layer) => layerIds.includes(layer.ln!));
  core.layerClipboard = JSON.stringify(layers);
}

export function copyLayersTool({ core }: EditorServices): ToolDefinition<{ layerIds: string[] }> {
  return {
    name: "copy_layers",
    description:
      "Copy layers to the editor's clipboard, with their shapes, keyframes and parent links among themselves; paste them with paste_layers.",
    inputSchema: objectSchema({ layerIds: layerIdsSchema }, ["layerIds"]),
    examples: [{ layerIds: ["L1", "L2"] }],
    run({ layerIds }) {
      const { doc } = requireDocument(core);
      uniqueIds(layerIds, "layerIds").forEach((id) => layerOrThrow(doc.animation, id));
      copyLayers(core, layerIds);
      return { data: { copiedLayerIds: layerIds } };
    },
  };
}

export function cutLayersTool({ core }: EditorServices): ToolDefinition<{ layerIds: string[] }> {
  return {
    name: "cut_layers",
    description:
      "Copy layers to the editor's clipboard and delete them (one undoable step); paste them with paste_layers.",
    inputSchema: objectSchema({ layerIds: layerIdsSchema }, ["layerIds"]),
    examples: [{ layerIds: ["L3"] }],
    run({ layerIds }) {
      const { doc } = requireDocument(core);
      uniqueIds(layerIds, "layerIds").forEach((id) => layerOrThrow(doc.animation, id));
      unlocked(core, layerIds);
      copyLayers(core, layerIds);
      const historyIndex = core.change("Cut layers", (draft) => {
        removeLayers(draft.animation, layerIds);
      });
      return { data: { cutLayerIds: layerIds, ...boundedLayerList(core), historyIndex } };
    },
  };
}

export function pasteLayersTool({ core }: EditorServices): ToolDefinition<Record<string, never>> {
  return {
    name: "paste_layers",
    description:
      "Paste the layers last copied or cut, on top of the stack, with new ids. Parent links among the pasted layers are kept; links to layers that were not copied are dropped. One undoable step.",
    inputSchema: objectSchema({}),
    examples: [{}],
    run() {
      requireDocument(core);
      if (!core.layerClipboard) throw conflict("The clipboard is empty. Copy or cut layers first.");
      const pasted = JSON.parse(core.layerClipboard) as LottieLayer[];
      const historyIndex = core.change("Paste layers", (draft) => {
        const anim = draft.animation;
        stripIds(pasted);
        renumberLayers(pasted, nextLayerIndex(anim.layers));
        keepWholeMattePairs(pasted);
        anim.layers.unshift(...pasted);
      });
      const ids = core.activeAnimation!.layers.slice(0, pasted.length).map((l) => l.ln!);
      return changed(core, ids, historyIndex, { createdLayerIds: ids });
    },
  };
}

// ----- parenting with the layer kept in place -----

export function setLayerParentTool({
  core,
}: EditorServices): ToolDefinition<{ layerId: string; parentId: string | null; keepPosition?: boolean }> {
  return {
    name: "set_layer_parent",
    description:
      "Parent a layer to another (it then follows the parent's transform) or unparent it with null. With keepPosition (the default) its position is adjusted so it stays where it is on screen; that works when the old and new parents only move (no rotation or scaling). One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        parentId: parentSchema,
        keepPosition: {
          type: "boolean",
          description: "Adjust the position so the layer does not jump on screen; defaults to true.",
        },
      },
      ["layerId", "parentId"],
    ),
    examples: [
      { layerId: "L2", parentId: "L1" },
      { layerId: "L2", parentId: null, keepPosition: false },
    ],
    run({ layerId, parentId, keepPosition = true }) {
      const { doc } = requireDocument(core);
      const layer = layerOrThrow(doc.animation, layerId);
      const parent = parentId === null ? null : layerOrThrow(doc.animation, parentId);
      unlocked(core, [layerId]);
      let shift: [number, number] = [0, 0];
      if (keepPosition) {
        const before = ancestorOffset(doc.animation, layer.parent);
        const after = ancestorOffset(doc.animation, parent?.ind);
        if (!before || !after || hasSplitPosition(layer)) {
          throw unsupported(
            "The layer cannot be kept in place because a parent rotates, scales or is animated; set keepPosition to false.",
          );
        }
        shift = [before[0] - after[0], before[1] - after[1]];
      }
      const historyIndex = core.change("Set parent", (draft) => {
        const target = layerById(draft.animation, layerId)!.layer;
        setParent(draft.animation, target, parentId);
        if (shift[0] !== 0 || shift[1] !== 0) shiftPosition(target, shift);
      });
      const after = layerById(core.activeAnimation!, layerId)!.layer;
      return changed(core, [layerId], historyIndex, { position: readProperty(after, "position") });
    },
  };
}

// ----- groups: a null layer that the grouped layers follow -----

export function groupLayersTool({ core }: EditorServices): ToolDefinition<{ layerIds: string[]; name?: string }> {
  return {
    name: "group_layers",
    description:
      "Group layers under a new null layer placed at the composition's top-left, so moving, scaling or rotating the group moves them all; they stay where they are on screen. The layers must share the same parent (or have none). One undoable step.",
    inputSchema: objectSchema(
      {
        layerIds: layerIdsSchema,
        name: { ...nameSchema, description: 'Name of the group layer; defaults to "Group".' },
      },
      ["layerIds"],
    ),
    examples: [{ layerIds: ["L1", "L2"] }, { layerIds: ["L3", "L4", "L5"], name: "Icons" }],
    run({ layerIds, name }) {
      const { doc } = requireDocument(core);
      uniqueIds(layerIds, "layerIds");
      const layers = layerIds.map((id) => layerOrThrow(doc.animation, id));
      unlocked(core, layerIds);
      const parents = new Set(layers.map((l) => l.parent));
      if (parents.size > 1) throw conflict("The layers have different parents; give them the same parent first.");
      let groupIndex = 0;
      const historyIndex = core.change("Group layers", (draft) => {
        groupIndex = groupLayers(draft.animation, layerIds, name ?? "Group");
      });
      const groupId = core.activeAnimation!.layers[groupIndex].ln!;
      return changed(core, [groupId, ...layerIds], historyIndex, { createdLayerId: groupId });
    },
  };
}

export function ungroupLayerTool({ core }: EditorServices): ToolDefinition<{ layerId: string }> {
  return {
    name: "ungroup_layer",
    description:
      "Dissolve a group: the layers parented to the given layer take its parent instead and stay where they are on screen, and the group layer is deleted. The group may only move (no rotation or scaling, nothing animated). One undoable step.",
    inputSchema: objectSchema(
      { layerId: { ...layerIdSchema, description: "Id of the group layer (any layer with children)." } },
      ["layerId"],
    ),
    examples: [{ layerId: "L6" }],
    run({ layerId }) {
      const { doc } = requireDocument(core);
      const group = layerOrThrow(doc.animation, layerId);
      unlocked(core, [layerId]);
      const children = childrenOf(doc.animation, group);
      if (children.length === 0) throw conflict(`Layer ${layerId} has no layers grouped under it.`);
      const offset = ancestorOffset(doc.animation, group.ind);
      const above = ancestorOffset(doc.animation, group.parent);
      if (!offset || !above)
        throw unsupported(`Group ${layerId} rotates, scales or is animated, so its layers cannot be kept in place.`);
      const shift: [number, number] = [offset[0] - above[0], offset[1] - above[1]];
      const childIds = children.map((c) => c.ln!);
      unlocked(core, childIds);
      if (children.some(hasSplitPosition))
        throw unsupported("A grouped layer has separate x and y positions, which this editor cannot move.");
      const historyIndex = core.change("Ungroup", (draft) => dissolveGroup(draft.animation, layerId, childIds, shift));
      return changed(core, childIds, historyIndex, { removedLayerId: layerId });
    },
  };
}
