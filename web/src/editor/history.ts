// The undo history of one open document. The document is immutable and
// shared between versions (Immer); a step keeps only the patches that lead
// from the version before it to its own and back, never a copy of the whole.

import { applyPatches, enablePatches, type Patch } from "immer";

enablePatches();

/** At most this many steps are kept, the open document's first one included. */
export const HISTORY_STEP_LIMIT = 200;
/** ... and at most about this many bytes of patches; the oldest steps go first. */
export const HISTORY_BYTE_LIMIT = 64 * 1024 * 1024;

interface Step {
  label: string;
  /** From the version before to this one; empty for the oldest step kept. */
  redo: Patch[];
  undo: Patch[];
  bytes: number;
}

export interface HistoryLimits {
  steps: number;
  bytes: number;
}

export class UndoHistory<T extends object> {
  private steps: Step[] = [];
  private index = -1;
  private bytes = 0;

  constructor(private readonly limits: HistoryLimits = { steps: HISTORY_STEP_LIMIT, bytes: HISTORY_BYTE_LIMIT }) {}

  /** Forgets everything; the version shown now is the first step. */
  start(label: string): void {
    this.steps = [{ label, redo: [], undo: [], bytes: 0 }];
    this.index = 0;
    this.bytes = 0;
  }

  clear(): void {
    this.steps = [];
    this.index = -1;
    this.bytes = 0;
  }

  get position(): number {
    return this.index;
  }
  get canUndo(): boolean {
    return this.index > 0;
  }
  get canRedo(): boolean {
    return this.index >= 0 && this.index < this.steps.length - 1;
  }
  /** The estimated bytes the kept patches hold. */
  get size(): number {
    return this.bytes;
  }

  entries(): Array<{ index: number; label: string; current: boolean }> {
    return this.steps.map((step, index) => ({ index, label: step.label, current: index === this.index }));
  }

  /** A new step after the one shown; the steps that could be redone are dropped. */
  record(label: string, redo: Patch[], undo: Patch[]): number {
    for (const dropped of this.steps.splice(this.index + 1)) this.bytes -= dropped.bytes;
    const bytes = patchBytes(redo, undo);
    this.steps.push({ label, redo, undo, bytes });
    this.bytes += bytes;
    while (this.steps.length > 1 && (this.steps.length > this.limits.steps || this.bytes > this.limits.bytes)) {
      this.bytes -= this.steps.shift()!.bytes;
      const oldest = this.steps[0];
      // The oldest step kept cannot be undone, so its patches go too.
      this.bytes -= oldest.bytes;
      Object.assign(oldest, { redo: [], undo: [], bytes: 0 });
    }
    this.index = this.steps.length - 1;
    return this.index;
  }

  /** Moves `steps` through the history from `state`; answers the version reached and how far it moved. */
  travel(state: T, steps: number): { state: T; moved: number } {
    if (this.index < 0) return { state, moved: 0 };
    const target = Math.min(Math.max(this.index + steps, 0), this.steps.length - 1);
    const moved = Math.abs(target - this.index);
    for (; this.index > target; this.index--) state = applyPatches(state, this.steps[this.index].undo);
    for (; this.index < target; this.index++) state = applyPatches(state, this.steps[this.index + 1].redo);
    return { state, moved };
  }
}

/**
 * About what a step's patches keep alive on their own. A value that appears
 * in both directions (an item that only moved, say) lives in the document
 * anyway and costs a reference; other values count in full.
 */
export function patchBytes(redo: readonly Patch[], undo: readonly Patch[]): number {
  const objects = (patches: readonly Patch[]) =>
    new Set(patches.map((p) => p.value).filter((v) => v !== null && typeof v === "object"));
  const inRedo = objects(redo);
  const inUndo = objects(undo);
  let bytes = 0;
  const count = (patches: readonly Patch[], other: Set<unknown>) => {
    for (const patch of patches) {
      bytes += PATCH_OVERHEAD + patch.path.length * REFERENCE_BYTES;
      bytes += other.has(patch.value) ? REFERENCE_BYTES : valueBytes(patch.value);
    }
  };
  count(redo, inUndo);
  count(undo, inRedo);
  return bytes;
}

const PATCH_OVERHEAD = 48;
const REFERENCE_BYTES = 8;

function valueBytes(value: unknown): number {
  if (typeof value === "string") return 16 + value.length;
  if (value === null || typeof value !== "object") return REFERENCE_BYTES;
  let bytes = 16;
  if (Array.isArray(value)) for (const item of value) bytes += REFERENCE_BYTES + valueBytes(item);
  else for (const key in value) bytes += REFERENCE_BYTES * 2 + valueBytes((value as Record<string, unknown>)[key]);
  return bytes;
}
