import { freeze, produceWithPatches } from "immer";
import { randomUuidV4 } from "../util/uuid";
import { UndoHistory } from "./history";
import { freshIdMarks, IdIndex, type IdMarks } from "./ids";
import {
  applyWrites,
  missingLayerIndices,
  summarizeLayers,
  tidyAnimation,
  type LayerSummary,
  type LottieAnimation,
} from "./lottie";
import { embedPageFaces } from "./model/text";
import type { ProjectRecord, ProjectStore } from "./projectStore";

/**
 * What one undo step restores: the animation and the project fields beside
 * it. The open document is frozen; versions share what they did not change.
 */
export interface DocumentState {
  name: string;
  background: string;
  animation: LottieAnimation;
}

export interface OpenProject {
  id: string;
  createdAt: string;
  updatedAt: string;
  cloudId?: string;
}

/** What a press on the stage does: nothing yet (selection) or draw with the pen. */
export type ToolMode = "select" | "pen";

/** The paint of paths the stage's pen draws; null is no fill or no stroke. */
export interface PenStyle {
  fill: string | null;
  stroke: string | null;
  strokeWidth: number;
}

/** add_pen_path's own defaults: a 4 px black stroke and no fill. */
export const DEFAULT_PEN_STYLE: PenStyle = { fill: null, stroke: "#000000", strokeWidth: 4 };

export interface ProjectSummary {
  projectId: string;
  name: string;
  updatedAt: string;
  width: number;
  height: number;
  frameRate: number;
  inFrame: number;
  outFrame: number;
}

/** The stage draws the document; the core only asks it for a rendered frame. */
export interface StageRenderer {
  /** Renders exactly this animation at this frame and answers a canvas holding it at composition size. */
  renderFrame(
    animation: LottieAnimation,
    frame: number,
  ): Promise<{ canvas: CanvasImageSource & { width: number; height: number } }>;
}

/** Edits in quick succession are saved together, this long after the last one. */
export const SAVE_DELAY_MS = 300;

/**
 * The animation as seen from inside the precomps of `path` (precomp layer
 * ids, outermost first): its layers are the precomp's, its size the precomp
 * layer's, its frames local to the precomp. Writes go to the real objects.
 * Null when the path does not lead to a precomp.
 */
export function compositionView(root: LottieAnimation, path: readonly string[]): LottieAnimation | null {
  if (path.length === 0) return null;
  let layers = root.layers;
  let offset = 0;
  let asset: Record<string, any> | undefined;
  let size = { w: root.w, h: root.h };
  for (const id of path) {
    const layer = layers.find((l) => l.ln === id);
    if (!layer || layer.ty !== 0) return null;
    asset = (root.assets ?? []).find((a) => a.id === layer.refId && Array.isArray(a.layers));
    if (!asset) return null;
    offset += typeof layer.st === "number" ? layer.st : 0;
    size = { w: layer.w ?? root.w, h: layer.h ?? root.h };
    layers = asset.layers;
  }
  const target = asset!;
  const read = (key: string | symbol) => {
    if (key === "layers") return target.layers;
    if (key === "w") return size.w;
    if (key === "h") return size.h;
    if (key === "ip") return root.ip - offset;
    if (key === "op") return root.op - offset;
    return Reflect.get(root, key);
  };
  // The proxy stands on an empty object of its own: the root may be frozen,
  // and a proxy must not answer other values than its frozen target holds.
  return new Proxy({} as LottieAnimation, {
    get: (_, key) => read(key),
    has: (_, key) => Reflect.has(root, key),
    ownKeys: () => Reflect.ownKeys(root),
    getOwnPropertyDescriptor: (_, key) =>
      Reflect.has(root, key) ? { value: read(key), writable: true, enumerable: true, configurable: true } : undefined,
    set(_, key, value) {
      if (key === "layers") target.layers = value;
      else if (key === "w" || key === "h" || key === "ip" || key === "op")
        throw new Error("A precomp's size and frames belong to its layer.");
      else Reflect.set(root, key, value);
      return true;
    },
    deleteProperty: (_, key) => Reflect.deleteProperty(root, key),
  });
}

/** The document as tools see it inside precomps: its animation is the composition entered. */
function documentView(doc: DocumentState, path: readonly string[]): DocumentState {
  const animation = compositionView(doc.animation, path);
  if (!animation) return doc;
  return new Proxy({} as DocumentState, {
    get: (_, key) => (key === "animation" ? animation : Reflect.get(doc, key)),
    set(_, key, value) {
      if (key === "animation") throw new Error("The composition entered cannot be replaced.");
      return Reflect.set(doc, key, value);
    },
    has: (_, key) => Reflect.has(doc, key),
    ownKeys: () => Reflect.ownKeys(doc),
    getOwnPropertyDescriptor: (_, key) =>
      Reflect.has(doc, key)
        ? {
            value: key === "animation" ? animation : Reflect.get(doc, key),
            writable: true,
            enumerable: true,
            configurable: true,
          }
        : undefined,
  });
}

/** The out frame is where the animation ends, so the last frame shown is one before it. */
export function lastFrame(animation: LottieAnimation): number {
  return Math.max(animation.ip, animation.op - 1);
}

export function clampFrame(animation: LottieAnimation, frame: number): number {
  return Math.min(Math.max(frame, animation.ip), lastFrame(animation));
}

function clone<T>(value: T): T {
  return JSON.parse(JSON.stringify(value));
}

/** The project record the store keeps; it shares the frozen document, so making it copies nothing. */
type PendingSave = ProjectRecord;

export function summarizeProject(
  record: Pick<ProjectRecord, "id" | "name" | "updatedAt" | "animation">,
): ProjectSummary {
  return {
    projectId: record.id,
    name: record.name,
    updatedAt: record.updatedAt,
    width: record.animation.w,
    height: record.animation.h,
    frameRate: record.animation.fr,
    inFrame: record.animation.ip,
    outFrame: record.animation.op,
  };
}

/**
 * The editor's model: the open project, its animation, the state around it
 * (current frame, selection, locks) and the undo history. Every change goes
 * through `change`, which applies to a copy and keeps it only when the whole
 * edit succeeded.
 */
export class EditorCore {
  private project: OpenProject | null = null;
  private doc: DocumentState | null = null;
  /** Beside the history, not in it: undo never lowers it, so ids are never handed out twice. */
  private idMarks: IdMarks = freshIdMarks();
  /** The ids of the open version, so an edit checks only the ids of what it changed. */
  private readonly ids = new IdIndex();
  private readonly history = new UndoHistory<DocumentState>();
  private frame = 0;
  private selected: string[] = [];
  private readonly locked = new Set<string>();
  private view: { startFrame: number; endFrame: number } | null = null;
  /** Precomp layers entered, outermost first; empty at the top level. */
  private compPath: string[] = [];
  private readonly listeners = new Set<() => void>();
  private saving: Promise<void> = Promise.resolve();
  private pendingSave: PendingSave | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private version = 0;
  stage: StageRenderer | null = null;
  /** Copied layers as JSON text; editor state, kept across projects like a system clipboard. */
  layerClipboard: string | null = null;
  keyframeClipboard: unknown = null;
  /** The stage's tool and the pen's paint; editor state, kept across projects. */
  private tool: ToolMode = "select";
  private pen: PenStyle = { ...DEFAULT_PEN_STYLE };

  constructor(
    private readonly store: ProjectStore,
    private readonly now: () => Date = () => new Date(),
  ) {}

  // ----- observation -----

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Changes whenever anything visible changes; React reads it as the snapshot. */
  get revision(): number {
    return this.version;
  }

  private notify(): void {
    this.version++;
    for (const listener of [...this.listeners]) listener();
  }

  get openProject(): OpenProject | null {
    return this.project;
  }
  get document(): DocumentState | null {
    return this.doc;
  }
  get currentFrame(): number {
    return this.frame;
  }
  get selection(): readonly string[] {
    return this.selected;
  }
  get historyPosition(): number {
    return this.history.position;
  }
  get canUndo(): boolean {
    return this.history.canUndo;
  }
  get canRedo(): boolean {
    return this.history.canRedo;
  }
  historyEntries(): Array<{ index: number; label: string; current: boolean }> {
    return this.history.entries();
  }
  /** The estimated bytes the undo history holds. */
  get historyBytes(): number {
    return this.history.size;
  }
  layerSummaries(): LayerSummary[] {
    const anim = this.activeAnimation;
    return anim ? summarizeLayers(anim.layers, this.locked) : [];
  }

  /** The composition tools act on: the animation itself, or the precomp entered. */
  get activeAnimation(): LottieAnimation | null {
    if (!this.doc) return null;
    return compositionView(this.doc.animation, this.compPath) ?? this.doc.animation;
  }

  /** The precomp layers entered, outermost first. */
  get compositionPath(): readonly string[] {
    return this.compPath;
  }

  enterComposition(precompLayerId: string): boolean {
    if (!this.doc || !compositionView(this.doc.animation, [...this.compPath, precompLayerId])) return false;
    this.compPath = [...this.compPath, precompLayerId];
    this.selected = [];
    this.notify();
    return true;
  }

  exitComposition(): boolean {
    if (this.compPath.length === 0) return false;
    this.compPath = this.compPath.slice(0, -1);
    this.selected = [];
    this.notify();
    return true;
  }

  // ----- projects -----

  /** Waits until every change so far is in the store. */
  flush(): Promise<void> {
    this.startSave();
    return this.saving;
  }

  async listProjects(): Promise<ProjectSummary[]> {
    await this.flush();
    const records = await this.store.list();
    return records
      .map(summarizeProject)
      .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  }

  /** Makes and opens a new project holding the given animation. */
  async createProject(
    name: string,
    background: string,
    animation: LottieAnimation,
    label: string,
    signal?: AbortSignal,
  ): Promise<void> {
    const idMarks = freshIdMarks();
    const prepared = tidyAnimation(clone(animation), idMarks);
    embedPageFaces(prepared);
    const stamp = this.now().toISOString();
    const record: ProjectRecord = {
      id: randomUuidV4(),
      name,
      createdAt: stamp,
      updatedAt: stamp,
      background,
      animation: prepared,
      idMarks,
    };
    signal?.throwIfAborted();
    await this.leaveProject(signal);
    this.enter(record, label);
    this.queueSave();
    await this.flush();
  }

  async openProjectById(id: string, signal?: AbortSignal): Promise<boolean> {
    await this.flush();
    const record = await this.store.get(id);
    if (!record) return false;
    signal?.throwIfAborted();
    // Records saved before the marks were kept start from the ids they hold.
    record.idMarks = { ...freshIdMarks(), ...record.idMarks };
    tidyAnimation(record.animation, record.idMarks);
    embedPageFaces(record.animation);
    await this.leaveProject(signal);
    this.enter(record, "Open project");
    return true;
  }

  async closeProject(): Promise<OpenProject | null> {
    const closed = this.project;
    await this.leaveProject();
    this.notify();
    return closed;
  }

  private async leaveProject(signal?: AbortSignal): Promise<void> {
    if (this.project) {
      this.queueSave();
      await this.flush();
    }
    // Saving was the one wait: a call cancelled meanwhile leaves the open
    // project as it was.
    signal?.throwIfAborted();
    this.project = null;
    this.doc = null;
    this.history.clear();
    this.ids.clear();
    this.frame = 0;
    this.selected = [];
    this.locked.clear();
    this.view = null;
    this.compPath = [];
  }

  private enter(record: ProjectRecord, label: string): void {
    this.project = {
      id: record.id,
      createdAt: record.createdAt,
      updatedAt: record.updatedAt,
      ...(record.cloudId ? { cloudId: record.cloudId } : {}),
    };
    // Frozen once here; every later version shares what it does not change.
    this.doc = freeze({ name: record.name, background: record.background, animation: record.animation }, true);
    this.idMarks = { ...freshIdMarks(), ...record.idMarks };
    this.history.start(label);
    this.ids.reset(this.doc.animation);
    this.frame = record.animation.ip;
    this.notify();
  }

  /** Saves the open project soon; edits until then are saved with it. */
  private queueSave(): void {
    if (!this.project || !this.doc) return;
    this.pendingSave = {
      id: this.project.id,
      createdAt: this.project.createdAt,
      updatedAt: this.project.updatedAt,
      name: this.doc.name,
      background: this.doc.background,
      animation: this.doc.animation,
      idMarks: { ...this.idMarks },
      ...(this.project.cloudId ? { cloudId: this.project.cloudId } : {}),
    };
    this.saveTimer ??= setTimeout(() => this.startSave(), SAVE_DELAY_MS);
  }

  private startSave(): void {
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    const record = this.pendingSave;
    if (!record) return;
    this.pendingSave = null;
    this.saving = this.saving
      .then(() => this.store.put(record))
      .catch((error) => console.error("Could not save the project.", error));
  }

  /**
   * Keeps the cloud id in the project's local record. Not an undo step and not
   * a change of the document, so its updatedAt stays. The project may have been
   * closed while it was being uploaded; its stored record then gets the id.
   */
  async rememberCloudId(projectId: string, cloudId: string): Promise<void> {
    if (this.project?.id === projectId) {
      this.project.cloudId = cloudId;
      this.queueSave();
      await this.flush();
      return;
    }
    await this.flush();
    const record = await this.store.get(projectId);
    if (record) await this.store.put({ ...record, cloudId });
  }

  // ----- changes -----

  /**
   * One undoable step. `edit` changes a draft of the document whose animation
   * is the active composition (or the whole animation with scope "root"); if
   * it throws, nothing changes. Answers the new history index.
   */
  change(label: string, edit: (draft: DocumentState) => void, scope: "active" | "root" = "active"): number {
    if (!this.doc || !this.project) throw new Error("No project is open.");
    const path = scope === "active" ? this.compPath : [];
    let [next, redo, undo] = produceWithPatches(this.doc, (draft) => edit(documentView(draft as DocumentState, path)));
    // What the edit added gets its ids and layer indices in the same step.
    const marks = { ...this.idMarks };
    const writes = [
      ...missingLayerIndices(next.animation),
      ...this.ids.update(this.doc.animation, next.animation, marks),
    ];
    if (writes.length > 0) {
      const [tidy, moreRedo, moreUndo] = produceWithPatches(next, (draft) =>
        applyWrites(draft.animation as LottieAnimation, writes),
      );
      next = tidy;
      redo = [...redo, ...moreRedo];
      undo = [...moreUndo, ...undo];
    }
    this.idMarks = marks;
    this.doc = next;
    const index = this.history.record(label, redo, undo);
    this.afterDocumentChange();
    return index;
  }

  /** Moves through the history; answers how many steps were taken. */
  travel(steps: number): number {
    if (!this.doc) return 0;
    const { state, moved } = this.history.travel(this.doc, steps);
    if (moved === 0) return 0;
    // Every version in the history is tidy already: this only keeps the index.
    this.ids.update(this.doc.animation, state.animation, this.idMarks);
    this.doc = state;
    this.afterDocumentChange();
    return moved;
  }

  private afterDocumentChange(): void {
    while (this.compPath.length > 0 && !compositionView(this.doc!.animation, this.compPath)) this.compPath.pop();
    this.frame = clampFrame(this.doc!.animation, this.frame);
    const ids = new Set(this.layerSummaries().map((l) => l.id));
    this.selected = this.selected.filter((id) => ids.has(id));
    this.project!.updatedAt = this.now().toISOString();
    this.queueSave();
    this.notify();
  }

  /** The frame range the timeline shows; the whole animation unless narrowed. */
  get timelineView(): { startFrame: number; endFrame: number } {
    const anim = this.doc?.animation;
    if (!anim) return { startFrame: 0, endFrame: 0 };
    const first = anim.ip;
    const last = lastFrame(anim);
    if (!this.view) return { startFrame: first, endFrame: last };
    const startFrame = Math.min(Math.max(this.view.startFrame, first), last);
    return { startFrame, endFrame: Math.max(startFrame, Math.min(this.view.endFrame, last)) };
  }

  setTimelineView(view: { startFrame: number; endFrame: number } | null): void {
    this.view = view;
    this.notify();
  }

  isLocked(id: string): boolean {
    return this.locked.has(id);
  }

  /** Locks and the selection are editor state beside the document, so they are not undo steps. */
  setLocked(ids: string[], locked: boolean): void {
    for (const id of ids) {
      if (locked) this.locked.add(id);
      else this.locked.delete(id);
    }
    this.notify();
  }

  get toolMode(): ToolMode {
    return this.tool;
  }
  get penStyle(): PenStyle {
    return { ...this.pen };
  }

  setToolMode(mode: ToolMode, style: PenStyle = this.pen): void {
    this.tool = mode;
    this.pen = { ...style };
    this.notify();
  }

  select(ids: string[]): void {
    this.selected = [...new Set(ids)];
    this.notify();
  }

  setCurrentFrame(frame: number): number {
    if (!this.doc) return 0;
    this.frame = clampFrame(this.doc.animation, frame);
    this.notify();
    return this.frame;
  }
}
