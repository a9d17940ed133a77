import type { EditorCore } from "../../editor/core";
import type { JsonSchema } from "../schema";
import { conflict, type ToolDescriptor } from "../types";

/** What the tools act on. */
export interface EditorServices {
  core: EditorCore;
  /** Reads one of the page's own skill documents by its path under /skills/. */
  loadSkillDocument(path: string): Promise<string>;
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
