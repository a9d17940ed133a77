import type { CloudProjects } from "../../cloud/cloudProjects";
import type { EditorCore } from "../../editor/core";
import { EASINGS } from "../../editor/layers";
import { layerById as findLayer } from "../../editor/model/stack";
import type { LottieAnimation, LottieLayer } from "../../editor/lottie";
import type { JsonSchema } from "../schema";
import { conflict, invalidInput, notFound, ToolError, type ToolDescriptor } from "../types";

/** What the tools act on. */
export interface EditorServices {
  core: EditorCore;
  /** Reads one of the page's own skill documents by its path under /skills/. */
  loadSkillDocument(path: string): Promise<string>;
  /** The signed-in user's projects at the web service. */
  cloud: CloudProjects;
}

export function objectSchema(
  properties: Record<string, JsonSchema>,
  required: string[] = [],
): ToolDescriptor["inputSchema"] {
  return { type: "object", properties, required, additionalProperties: false };
}

export const colorSchema = (description: string): JsonSchema => ({
  type: "string",
  pattern: "^#(?:[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$",
  description,
});

/** A pair of numbers, such as [x, y] or [width, height]. */
export const pointSchema = (description: string): JsonSchema => ({
  type: "array",
  items: { type: "number", description: "One coordinate." },
  minItems: 2,
  maxItems: 2,
  description,
});

/** The optional frame (with its easing) of the tools that set a value either statically or as a keyframe. */
export const keyframeAtSchemas = (frameDescription: string): Record<string, JsonSchema> => ({
  frame: { type: "number", minimum: 0, maximum: 100000, description: frameDescription },
  easing: {
    type: "string",
    enum: EASINGS,
    description: 'With frame: easing from this keyframe to the next; defaults to "easeInOut".',
  },
});

export const layerIdSchema: JsonSchema = {
  type: "string",
  minLength: 1,
  description: "Id of the layer, as get_editor_state lists it.",
};

export { ensureFont, FONT_NAMES } from "../../editor/model/text";

/**
 * Refuses keyframes outside the active composition's frames (its in frame to
 * its out frame, both included): such a key never shows, yet its value holds
 * over the whole timeline. `says` words the offending frame ("frame 5000 is");
 * the error is INVALID_INPUT for a frame the agent gave and CONFLICT for one
 * that follows from the document (a paste or a move).
 */
export function assertFramesInComposition(
  anim: LottieAnimation,
  frames: Iterable<number>,
  says: (frame: number) => string,
  error: (message: string) => ToolError = invalidInput,
): void {
  for (const frame of frames) {
    if (frame >= anim.ip && frame <= anim.op) continue;
    throw error(
      `${says(frame)} outside the composition, which runs from frame ${anim.ip} to frame ${anim.op}. Keyframes must lie in that range; lengthen the animation first if it is too short.`,
    );
  }
}

/** The layer with this id in the animation, or NOT_FOUND. */
export function findLayerOrThrow(anim: LottieAnimation, id: string): { layer: LottieLayer; index: number } {
  const found = findLayer(anim, id);
  if (!found) throw notFound(`No layer has the id ${id}.`);
  return found;
}

/** Refuses to edit a locked layer. */
export function assertUnlocked(core: EditorCore, layerId: string | undefined): void {
  if (core.isLocked(layerId ?? ""))
    throw conflict(`Layer ${layerId} is locked. Unlock it with set_layer_switches first.`);
}

export interface ShapeItemLocation {
  layer: LottieLayer;
  item: Record<string, any>;
  /** The list holding the item, so items can be added beside it or it can be removed. */
  list: Array<Record<string, any>>;
}

/** Finds a shape item by its id anywhere in the layers' shape trees, groups included. */
export function findShapeItem(anim: LottieAnimation, shapeId: string): ShapeItemLocation | null {
  const search = (layer: LottieLayer, list: unknown): ShapeItemLocation | null => {
    if (!Array.isArray(list)) return null;
    for (const item of list) {
      if (!item || typeof item !== "object") continue;
      if (item.ln === shapeId) return { layer, item, list };
      if (item.ty === "gr") {
        const inner = search(layer, item.it);
        if (inner) return inner;
      }
    }
    return null;
  };
  for (const layer of anim.layers) {
    const found = search(layer, layer.shapes);
    if (found) return found;
  }
  return null;
}

/** The open document, its animation seen as the active composition. */
export function requireDocument(core: EditorCore) {
  const doc = core.document;
  const project = core.openProject;
  if (!doc || !project) {
    throw conflict("No project is open. Use open_project, new_animation or import_animation first.");
  }
  return { doc: { ...doc, animation: core.activeAnimation! }, project };
}

export function animationSummary(core: EditorCore) {
  const doc = core.document;
  if (!doc) return null;
  const a = doc.animation;
  return {
    name: doc.name,
    width: a.w,
    height: a.h,
    frameRate: a.fr,
    inFrame: a.ip,
    outFrame: a.op,
    durationFrames: a.op - a.ip,
    background: doc.background,
    layerCount: a.layers.length,
  };
}

export function projectSummary(core: EditorCore) {
  const project = core.openProject;
  const doc = core.document;
  return project && doc ? { projectId: project.id, name: doc.name, updatedAt: project.updatedAt } : null;
}
