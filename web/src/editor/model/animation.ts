// The animation's own settings, which belong to the project as a whole.

import type { DocumentState } from "../core";

export interface AnimationSettings {
  name?: string;
  width?: number;
  height?: number;
  frameRate?: number;
  inFrame: number;
  outFrame: number;
  background?: string;
}

/** Changes the settings given; the project and its animation share one name. */
export function applySettings(doc: DocumentState, settings: AnimationSettings): void {
  const a = doc.animation;
  if (settings.name !== undefined) {
    doc.name = settings.name;
    a.nm = settings.name;
  }
  if (settings.width !== undefined) a.w = settings.width;
  if (settings.height !== undefined) a.h = settings.height;
  if (settings.frameRate !== undefined) a.fr = settings.frameRate;
  a.ip = settings.inFrame;
  a.op = settings.outFrame;
  if (settings.background !== undefined) doc.background = settings.background;
}
