import {
  EASINGS,
  TRANSFORM_PROPERTIES,
  applyEasing,
  compositionTime,
  findLayer,
  isVectorProperty,
  keyframesOf,
  layerTime,
  makeStatic,
  readProperty,
  setKeyframe,
  setPositionTangents,
  type Easing,
  type TransformProperty,
} from "../../editor/layers";
import type { LottieLayer } from "../../editor/lottie";
import type { JsonSchema } from "../schema";
import { conflict, invalidInput, notFound, type ToolDefinition } from "../types";
import {
  assertFramesInComposition,
  assertUnlocked,
  findLayerOrThrow,
  layerIdSchema,
  objectSchema,
  pointSchema,
  requireDocument,
  type EditorServices,
} from "./common";

const propertySchema: JsonSchema = {
  type: "string",
  enum: TRANSFORM_PROPERTIES,
  description: "Transform property whose keyframes to change.",
};
const framesSchema = (description: string): JsonSchema => ({
  type: "array",
  minItems: 1,
  maxItems: 1000,
  items: { type: "number", minimum: 0, maximum: 100000, description: "A keyframe's frame." },
  description,
});
const valueSchema: JsonSchema = {
  anyOf: [{ type: "number" }, { type: "array", items: { type: "number" }, minItems: 2, maxItems: 2 }],
  description:
    "[x, y] for position (pixels), anchor (pixels) and scale (percent); a number for rotation (degrees) and opacity (percent).",
};
const easingSchema = (description: string): JsonSchema => ({ type: "string", enum: EASINGS, description });

/** The spatial handles of a position keyframe, which bend the motion path through it. */
export const tangentSchemas = {
  inTangent: pointSchema(
    "Position only: [dx, dy] pixels, relative to the value, of the motion path's handle arriving at this keyframe; [0, 0] is straight.",
  ),
  outTangent: pointSchema(
    "Position only: [dx, dy] pixels, relative to the value, of the motion path's handle leaving this keyframe; [0, 0] is straight.",
  ),
};

export interface TangentInput {
  frame: number;
  inTangent?: number[];
  outTangent?: number[];
}

/**
 * Refuses spatial handles where Lottie cannot keep them: on a property other
 * than position, or an in handle on the first key, which no path arrives at.
 */
export function checkTangents(
  layer: LottieLayer,
  property: TransformProperty,
  keys: TangentInput[],
  where: (i: number) => string,
): void {
  const view = readProperty(layer, "position");
  const frames = [...(view.animated ? view.keyframes.map((k) => k.frame) : []), ...keys.map((k) => k.frame)];
  const first = Math.min(...frames);
  keys.forEach((k, i) => {
    if (property !== "position" && (k.inTangent || k.outTangent))
      throw invalidInput(`${where(i)}inTangent and outTangent are only for position.`);
    if (k.inTangent && k.frame === first)
      throw conflict(
        `${where(i)}inTangent needs an earlier position keyframe: frame ${k.frame} would be the first, and no path arrives at it.`,
      );
  });
}

/** Writes the handles given; the keys are already set. */
export function applyTangents(layer: LottieLayer, keys: TangentInput[]): void {
  for (const k of keys) if (k.inTangent || k.outTangent) setPositionTangents(layer, k.frame, k);
}

function layerFor(services: EditorServices, layerId: string): LottieLayer {
  const { doc } = requireDocument(services.core);
  const found = findLayerOrThrow(doc.animation, layerId);
  assertUnlocked(services.core, layerId);
  return found.layer;
}

function checkValue(property: TransformProperty, value: number | number[], where: string): void {
  const vector = isVectorProperty(property);
  if (vector !== Array.isArray(value))
    throw invalidInput(`${where} must be ${vector ? "[x, y]" : "a number"} for ${property}.`);
  if (property === "opacity" && ((value as number) < 0 || (value as number) > 100))
    throw invalidInput(`${where} must be from 0 to 100 for opacity.`);
}

function keyframesOrThrow(layer: LottieLayer, property: TransformProperty, layerId: string) {
  const list = keyframesOf(layer, property);
  if (!list) throw conflict(`${property} of ${layerId} has no keyframes.`);
  return list;
}

/** The given composition frames at which the layer's list has no keyframe. */
function missingFrames(layer: LottieLayer, list: Array<Record<string, any>>, frames: number[]): number[] {
  return frames.filter((frame) => !list.some((k) => k.t === layerTime(layer, frame)));
}

/** Whether a keyframe (in layer time) is one of the given composition frames; every keyframe when none are given. */
function chosen(layer: LottieLayer, frames: number[] | undefined): (k: Record<string, any>) => boolean {
  return (k) => !frames || frames.includes(compositionTime(layer, k.t));
}

function result(services: EditorServices, layerId: string, properties: TransformProperty[], historyIndex: number) {
  const layer = findLayer(services.core.activeAnimation!, layerId)!.layer;
  return { data: { layerId, ...Object.fromEntries(properties.map((p) => [p, readProperty(layer, p)])), historyIndex } };
}

interface AddKeyframesInput {
  layerId: string;
  property: TransformProperty;
  keyframes: Array<{
    frame: number;
    value: number | number[];
    easing?: Easing;
    inTangent?: number[];
    outTangent?: number[];
  }>;
}

export function addKeyframesTool(services: EditorServices): ToolDefinition<AddKeyframesInput> {
  return {
    name: "add_keyframes",
    description:
      "Set several keyframes of one transform property in one undoable step, replacing keyframes already at those frames. Use it to block a whole move at once.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        property: propertySchema,
        keyframes: {
          type: "array",
          minItems: 1,
          maxItems: 500,
          description: "The keyframes to set.",
          items: {
            type: "object",
            additionalProperties: false,
            required: ["frame", "value"],
            description: "One keyframe.",
            properties: {
              frame: { type: "number", minimum: 0, maximum: 100000, description: "Frame of the keyframe." },
              value: valueSchema,
              easing: easingSchema('Easing from this keyframe to the next; defaults to "easeInOut".'),
              ...tangentSchemas,
            },
          },
        },
      },
      ["layerId", "property", "keyframes"],
    ),
    examples: [
      {
        layerId: "L1",
        property: "position",
        keyframes: [
          { frame: 0, value: [100, 300] },
          { frame: 20, value: [500, 300], easing: "easeOut" },
        ],
      },
      {
        layerId: "L1",
        property: "opacity",
        keyframes: [
          { frame: 0, value: 0 },
          { frame: 10, value: 100 },
        ],
      },
      {
        layerId: "L1",
        property: "position",
        keyframes: [
          { frame: 0, value: [200, 540], outTangent: [150, -250] },
          { frame: 30, value: [880, 540], inTangent: [-150, -250] },
        ],
      },
    ],
    run({ layerId, property, keyframes }) {
      const before = layerFor(services, layerId);
      const frames = new Set<number>();
      keyframes.forEach((k, i) => {
        checkValue(property, k.value, `keyframes[${i}].value`);
        if (frames.has(k.frame)) throw invalidInput(`keyframes lists frame ${k.frame} twice.`);
        frames.add(k.frame);
        assertFramesInComposition(services.core.activeAnimation!, [k.frame], (f) => `keyframes[${i}].frame ${f} is`);
      });
      checkTangents(before, property, keyframes, (i) => `keyframes[${i}]: `);
      const historyIndex = services.core.change("Add keyframes", (draft) => {
        const layer = findLayer(draft.animation, layerId)!.layer;
        for (const k of keyframes) setKeyframe(layer, property, k.frame, k.value, k.easing ?? "easeInOut");
        applyTangents(layer, keyframes);
      });
      // What this call set, not the property's whole list: that can be long.
      const view = readProperty(findLayer(services.core.activeAnimation!, layerId)!.layer, property);
      const all = view.animated ? view.keyframes : [];
      return {
        data: {
          layerId,
          property,
          keyframes: all.filter((k) => frames.has(k.frame)),
          keyframeCount: all.length,
          historyIndex,
        },
      };
    },
  };
}

export function removeKeyframesTool(
  services: EditorServices,
): ToolDefinition<{ layerId: string; property: TransformProperty; frames: number[] }> {
  return {
    name: "remove_keyframes",
    description:
      "Remove keyframes of one transform property at the given frames. When the last keyframe goes, the property keeps that keyframe's value as a static value. One undoable step.",
    inputSchema: objectSchema(
      { layerId: layerIdSchema, property: propertySchema, frames: framesSchema("Frames of the keyframes to remove.") },
      ["layerId", "property", "frames"],
    ),
    examples: [
      { layerId: "L1", property: "position", frames: [20] },
      { layerId: "L1", property: "scale", frames: [0, 10, 20] },
    ],
    run({ layerId, property, frames }) {
      const layer = layerFor(services, layerId);
      const missing = missingFrames(layer, keyframesOrThrow(layer, property, layerId), frames);
      if (missing.length) throw notFound(`${property} of ${layerId} has no keyframe at frame ${missing[0]}.`);
      const historyIndex = services.core.change("Remove keyframes", (draft) => {
        const target = findLayer(draft.animation, layerId)!.layer;
        const list = keyframesOf(target, property)!;
        const removing = chosen(target, frames);
        const kept = list.filter((k) => !removing(k));
        if (kept.length === 0) makeStatic(target, property, list[list.length - 1].s);
        else list.splice(0, list.length, ...kept);
      });
      return result(services, layerId, [property], historyIndex);
    },
  };
}

export function moveKeyframesTool(
  services: EditorServices,
): ToolDefinition<{ layerId: string; offset: number; property?: TransformProperty; frames?: number[] }> {
  return {
    name: "move_keyframes",
    description:
      "Shift keyframes of a layer in time by offset frames: those of one property (or of every transform property when property is left out), at the given frames or all of them. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        offset: {
          type: "number",
          minimum: -100000,
          maximum: 100000,
          description: "Frames to move by; negative moves earlier.",
        },
        property: {
          ...propertySchema,
          description: "Only this property's keyframes; every transform property when left out.",
        },
        frames: framesSchema("Only the keyframes at these frames; all of them when left out."),
      },
      ["layerId", "offset"],
    ),
    examples: [
      { layerId: "L1", offset: 10 },
      { layerId: "L1", offset: -5, property: "opacity", frames: [10, 20] },
    ],
    run({ layerId, offset, property, frames }) {
      const layer = layerFor(services, layerId);
      if (offset === 0) throw invalidInput("offset must not be 0.");
      const properties = property ? [property] : TRANSFORM_PROPERTIES.filter((p) => keyframesOf(layer, p));
      if (properties.length === 0) throw conflict(`Layer ${layerId} has no keyframes.`);
      for (const p of properties) {
        const list = keyframesOrThrow(layer, p, layerId);
        if (frames) {
          const missing = missingFrames(layer, list, frames);
          if (property && missing.length) throw notFound(`${p} of ${layerId} has no keyframe at frame ${missing[0]}.`);
        }
        const moving = list.filter(chosen(layer, frames));
        const staying = new Set(list.filter((k) => !moving.includes(k)).map((k) => k.t));
        for (const k of moving) {
          const from = compositionTime(layer, k.t);
          assertFramesInComposition(
            services.core.activeAnimation!,
            [from + offset],
            (f) => `Moving the keyframe at frame ${from} by ${offset} would put it at frame ${f},`,
            conflict,
          );
          if (staying.has(k.t + offset))
            throw conflict(`${p} of ${layerId} already has a keyframe at frame ${from + offset}.`);
        }
      }
      const historyIndex = services.core.change("Move keyframes", (draft) => {
        const target = findLayer(draft.animation, layerId)!.layer;
        const moving = chosen(target, frames);
        for (const p of properties) {
          const list = keyframesOf(target, p)!;
          for (const k of list) if (moving(k)) k.t += offset;
          list.sort((a, b) => a.t - b.t);
        }
      });
      return result(services, layerId, properties, historyIndex);
    },
  };
}

export function easeKeyframesTool(
  services: EditorServices,
): ToolDefinition<{ layerId: string; property: TransformProperty; easing: Easing; frames?: number[] }> {
  return {
    name: "ease_keyframes",
    description:
      "Set the easing of keyframes of one transform property (the easing of the motion leaving each keyframe): at the given frames or all of them. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        property: propertySchema,
        easing: easingSchema("Easing to apply."),
        frames: framesSchema("Only the keyframes at these frames; all of them when left out."),
      },
      ["layerId", "property", "easing"],
    ),
    examples: [
      { layerId: "L1", property: "position", easing: "easeOut" },
      { layerId: "L1", property: "scale", easing: "hold", frames: [0] },
    ],
    run({ layerId, property, easing, frames }) {
      const layer = layerFor(services, layerId);
      const list = keyframesOrThrow(layer, property, layerId);
      if (frames) {
        const missing = missingFrames(layer, list, frames);
        if (missing.length) throw notFound(`${property} of ${layerId} has no keyframe at frame ${missing[0]}.`);
      }
      const historyIndex = services.core.change("Ease keyframes", (draft) => {
        const target = findLayer(draft.animation, layerId)!.layer;
        const picked = chosen(target, frames);
        for (const k of keyframesOf(target, property)!)
          if (picked(k)) applyEasing(k, easing, isVectorProperty(property) ? 3 : 1);
      });
      return result(services, layerId, [property], historyIndex);
    },
  };
}

// ----- curves, copy and paste, ranges -----

const tangentSchema = (description: string): JsonSchema => ({
  type: "array",
  items: { type: "number", minimum: -10, maximum: 10, description: "One coordinate of the handle." },
  minItems: 2,
  maxItems: 2,
  description,
});

export function setKeyframeCurveTool(services: EditorServices): ToolDefinition<{
  layerId: string;
  property: TransformProperty;
  frame: number;
  outHandle: number[];
  inHandle: number[];
}> {
  return {
    name: "set_keyframe_curve",
    description:
      "Give the motion from a keyframe to the next a custom cubic-bezier timing curve, like CSS cubic-bezier(x1, y1, x2, y2): outHandle is [x1, y1] and inHandle is [x2, y2], with x from 0 to 1. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        property: propertySchema,
        frame: {
          type: "number",
          minimum: 0,
          maximum: 100000,
          description: "Frame of the keyframe the curve leaves from.",
        },
        outHandle: tangentSchema("[x1, y1]: the handle leaving the keyframe; x from 0 to 1."),
        inHandle: tangentSchema("[x2, y2]: the handle arriving at the next keyframe; x from 0 to 1."),
      },
      ["layerId", "property", "frame", "outHandle", "inHandle"],
    ),
    examples: [{ layerId: "L1", property: "position", frame: 0, outHandle: [0.2, 0], inHandle: [0, 1] }],
    run({ layerId, property, frame, outHandle, inHandle }) {
      const layer = layerFor(services, layerId);
      for (const [field, handle] of [
        ["outHandle", outHandle],
        ["inHandle", inHandle],
      ] as const) {
        if (handle[0] < 0 || handle[0] > 1) throw invalidInput(`${field}[0] must be from 0 to 1.`);
      }
      const list = keyframesOrThrow(layer, property, layerId);
      const at = list.findIndex((k) => k.t === layerTime(layer, frame));
      if (at < 0) throw notFound(`${property} of ${layerId} has no keyframe at frame ${frame}.`);
      if (at === list.length - 1)
        throw conflict(`The keyframe at frame ${frame} is the last one; a curve needs a next keyframe.`);
      // A key on a curved motion path eases along the path, in one dimension.
      const dims = isVectorProperty(property) && !list[at].to ? 3 : 1;
      const historyIndex = services.core.change("Keyframe curve", (draft) => {
        const k = keyframesOf(findLayer(draft.animation, layerId)!.layer, property)![at];
        delete k.h;
        k.o = { x: Array(dims).fill(outHandle[0]), y: Array(dims).fill(outHandle[1]) };
        k.i = { x: Array(dims).fill(inHandle[0]), y: Array(dims).fill(inHandle[1]) };
      });
      return result(services, layerId, [property], historyIndex);
    },
  };
}

/** Keyframes with times relative to the first one, as kept in the editor's clipboard. */
interface CopiedKeyframes {
  property: TransformProperty;
  keyframes: Array<Record<string, any>>;
}

export function copyKeyframesTool(
  services: EditorServices,
): ToolDefinition<{ layerId: string; property: TransformProperty; frames?: number[] }> {
  return {
    name: "copy_keyframes",
    description:
      "Copy keyframes of one transform property (at the given frames, or all) with their values and easing; paste them with paste_keyframes at any frame.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        property: propertySchema,
        frames: framesSchema("Only the keyframes at these frames; all of them when left out."),
      },
      ["layerId", "property"],
    ),
    examples: [
      { layerId: "L1", property: "scale" },
      { layerId: "L1", property: "position", frames: [0, 12] },
    ],
    run({ layerId, property, frames }) {
      const { doc } = requireDocument(services.core);
      const found = findLayerOrThrow(doc.animation, layerId);
      const list = keyframesOrThrow(found.layer, property, layerId);
      if (frames) {
        const missing = missingFrames(found.layer, list, frames);
        if (missing.length) throw notFound(`${property} of ${layerId} has no keyframe at frame ${missing[0]}.`);
      }
      const picked = list.filter(chosen(found.layer, frames));
      const start = picked[0].t;
      const copied: CopiedKeyframes = {
        property,
        keyframes: picked.map((k) => ({ ...JSON.parse(JSON.stringify(k)), t: k.t - start })),
      };
      services.core.keyframeClipboard = copied;
      return { data: { property, copied: picked.map((k) => compositionTime(found.layer, k.t)) } };
    },
  };
}

export function pasteKeyframesTool(
  services: EditorServices,
): ToolDefinition<{ layerId: string; frame: number; property?: TransformProperty }> {
  return {
    name: "paste_keyframes",
    description:
      "Paste the keyframes last copied onto a layer, the first one at frame, replacing keyframes at the same frames. property defaults to the copied one and must take the same kind of value (a pair or a number). One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        frame: {
          type: "number",
          minimum: 0,
          maximum: 100000,
          description: "Frame where the first pasted keyframe lands.",
        },
        property: { ...propertySchema, description: "Property to paste onto; defaults to the copied property." },
      },
      ["layerId", "frame"],
    ),
    examples: [
      { layerId: "L2", frame: 30 },
      { layerId: "L1", frame: 0, property: "anchor" },
    ],
    run({ layerId, frame, property }) {
      layerFor(services, layerId);
      const copied = services.core.keyframeClipboard as CopiedKeyframes | null;
      if (!copied) throw conflict("No keyframes are copied. Use copy_keyframes first.");
      const target = property ?? copied.property;
      if (isVectorProperty(target) !== isVectorProperty(copied.property)) {
        throw conflict(`Keyframes of ${copied.property} cannot be pasted onto ${target}.`);
      }
      assertFramesInComposition(
        services.core.activeAnimation!,
        copied.keyframes.map((k) => k.t + frame),
        (f) => `A pasted keyframe would land at frame ${f},`,
        conflict,
      );
      const historyIndex = services.core.change("Paste keyframes", (draft) => {
        const layer = findLayer(draft.animation, layerId)!.layer;
        if (!keyframesOf(layer, target))
          setKeyframe(layer, target, frame, isVectorProperty(target) ? [0, 0] : 0, "linear");
        const list = keyframesOf(layer, target)!;
        for (const k of copied.keyframes) {
          const pasted = { ...JSON.parse(JSON.stringify(k)), t: k.t + layerTime(layer, frame) };
          // Only position follows a spatial path; elsewhere the handles would mean nothing.
          if (target !== "position" && pasted.to) {
            delete pasted.to;
            delete pasted.ti;
            const widen = (h: Record<string, any>) => ({
              x: Array(3).fill([h.x].flat()[0]),
              y: Array(3).fill([h.y].flat()[0]),
            });
            if (pasted.o) pasted.o = widen(pasted.o);
            if (pasted.i) pasted.i = widen(pasted.i);
          }
          const at = list.findIndex((existing) => existing.t === pasted.t);
          if (at >= 0) list[at] = pasted;
          else list.push(pasted);
        }
        list.sort((a, b) => a.t - b.t);
      });
      return result(services, layerId, [target], historyIndex);
    },
  };
}

export function removeTimelineKeyframesTool(
  services: EditorServices,
): ToolDefinition<{ startFrame: number; endFrame: number; layerIds?: string[]; properties?: TransformProperty[] }> {
  return {
    name: "remove_timeline_keyframes",
    description:
      "Remove every transform keyframe between startFrame and endFrame (both included) on the given layers (or all layers) and properties (or all). A property left without keyframes keeps its last removed value. One undoable step.",
    inputSchema: objectSchema(
      {
        startFrame: { type: "number", minimum: 0, maximum: 100000, description: "First frame of the range." },
        endFrame: {
          type: "number",
          minimum: 0,
          maximum: 100000,
          description: "Last frame of the range; not before startFrame.",
        },
        layerIds: {
          type: "array",
          minItems: 1,
          maxItems: 500,
          items: { type: "string", minLength: 1, description: "A layer id." },
          description: "Only these layers; every layer when left out.",
        },
        properties: {
          type: "array",
          minItems: 1,
          maxItems: 5,
          items: { type: "string", enum: TRANSFORM_PROPERTIES, description: "A transform property." },
          description: "Only these properties; every transform property when left out.",
        },
      },
      ["startFrame", "endFrame"],
    ),
    examples: [
      { startFrame: 30, endFrame: 60 },
      { startFrame: 0, endFrame: 10, layerIds: ["L1"], properties: ["opacity", "scale"] },
    ],
    run({ startFrame, endFrame, layerIds, properties }) {
      const { doc } = requireDocument(services.core);
      if (endFrame < startFrame)
        throw invalidInput(`endFrame (${endFrame}) must not be before startFrame (${startFrame}).`);
      const layers = layerIds ?? doc.animation.layers.map((l) => l.ln!);
      for (const id of layers) layerFor(services, id);
      const props = properties ?? TRANSFORM_PROPERTIES;
      const inRange = (layer: LottieLayer) => (k: Record<string, any>) =>
        compositionTime(layer, k.t) >= startFrame && compositionTime(layer, k.t) <= endFrame;
      const hits = layers.flatMap((id) => {
        const layer = findLayer(doc.animation, id)!.layer;
        return props.filter((p) => keyframesOf(layer, p)?.some(inRange(layer))).map((p) => [id, p] as const);
      });
      if (hits.length === 0) throw conflict(`No keyframes lie between frames ${startFrame} and ${endFrame}.`);
      let removed = 0;
      const historyIndex = services.core.change("Remove keyframes", (draft) => {
        for (const [id, p] of hits) {
          const layer = findLayer(draft.animation, id)!.layer;
          const list = keyframesOf(layer, p)!;
          const removing = inRange(layer);
          const kept = list.filter((k) => !removing(k));
          removed += list.length - kept.length;
          if (kept.length === 0) makeStatic(layer, p, list[list.length - 1].s);
          else list.splice(0, list.length, ...kept);
        }
      });
      return {
        data: {
          removedKeyframes: removed,
          changed: hits.map(([layerId, property]) => ({ layerId, property })),
          historyIndex,
        },
      };
    },
  };
}
