import { randomUuidV4 } from "../util/uuid";
import { assignIds, assignLayerIndices, freshIdMarks, summarizeLayers, type IdMarks, type LayerSummary, type LottieAnimation } from "./lottie";
import type { ProjectRecord, ProjectStore } from "./projectStore";

/** What one undo step restores: the animation and the project fields beside it. */
export interface DocumentState {
  name: string;
  background: string;
  animation: LottieAnimation;
}

interface HistoryEntry {
  label: string;
  /** JSON text, so later edits can never reach into a stored step. */
  state: string;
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
  renderFrame(animation: LottieAnimation, frame: number): Promise<{ canvas: CanvasImageSource & { width: number; height: number } }>;
}

export const HISTORY_LIMIT = 200;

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
  return new Proxy(root, {
    get(base, key, receiver) {
      if (key === "layers") return target.layers;
      if (key === "w") return size.w;
      if (key === "h") return size.h;
      if (key === "ip") return base.ip - offset;
      if (key === "op") return base.op - offset;
      return Reflect.get(base, key, receiver);
    },
    set(base, key, value) {
      if (key === "layers") target.layers = value;
      else if (key === "w" || key === "h" || key === "ip" || key === "op") throw new Error("A precomp's size and frames belong to its layer.");
      else Reflect.set(base, key, value);
      return true;
    },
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

export function summarizeProject(record: Pick<ProjectRecord, "id" | "name" | "updatedAt" | "animation">): ProjectSummary {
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
  private history: HistoryEntry[] = [];
  private historyIndex = -1;
  private frame = 0;
  private selected: string[] = [];
  private readonly locked = new Set<string>();
  private view: { startFrame: number; endFrame: number } | null = null;
  /** Precomp layers entered, outermost first; empty at the top level. */
  private compPath: string[] = [];
  private readonly listeners = new Set<() => void>();
  private saving: Promise<void> = Promise.resolve();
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
    return this.historyIndex;
  }
  get canUndo(): boolean {
    return this.historyIndex > 0;
  }
  get canRedo(): boolean {
    return this.historyIndex >= 0 && this.historyIndex < this.history.length - 1;
  }
  historyEntries(): Array<{ index: number; label: string; current: boolean }> {
    return this.history.map((entry, index) => ({ index, label: entry.label, current: index === this.historyIndex }));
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
    return this.saving;
  }

  async listProjects(): Promise<ProjectSummary[]> {
    await this.flush();
    const records = await this.store.list();
    return records.map(summarizeProject).sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  }

  /** Makes and opens a new project holding the given animation. */
  async createProject(name: string, background: string, animation: LottieAnimation, label: string, signal?: AbortSignal): Promise<void> {
    const idMarks = freshIdMarks();
    const prepared = assignIds(assignLayerIndices(clone(animation)), idMarks);
    const stamp = this.now().toISOString();
    const record: ProjectRecord = { id: randomUuidV4(), name, createdAt: stamp, updatedAt: stamp, background, animation: prepared, idMarks };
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
    assignIds(assignLayerIndices(record.animation), record.idMarks);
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
    this.history = [];
    this.historyIndex = -1;
    this.frame = 0;
    this.selected = [];
    this.locked.clear();
    this.view = null;
    this.compPath = [];
  }

  private enter(record: ProjectRecord, label: string): void {
    this.project = { id: record.id, createdAt: record.createdAt, updatedAt: record.updatedAt, ...(record.cloudId ? { cloudId: record.cloudId } : {}) };
    this.doc = { name: record.name, background: record.background, animation: record.animation };
    this.idMarks = { ...freshIdMarks(), ...record.idMarks };
    this.history = [{ label, state: JSON.stringify(this.doc) }];
    this.historyIndex = 0;
    this.frame = record.animation.ip;
    this.notify();
  }

  private queueSave(): void {
    if (!this.project || !this.doc) return;
    const record: ProjectRecord = {
      id: this.project.id,
      createdAt: this.project.createdAt,
      updatedAt: this.project.updatedAt,
      name: this.doc.name,
      background: this.doc.background,
      animation: clone(this.doc.animation),
      idMarks: { ...this.idMarks },
      ...(this.project.cloudId ? { cloudId: this.project.cloudId } : {}),
    };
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
   * One undoable step. `edit` works on a copy of the active composition (or of
   * the whole animation with scope "root"); if it throws, nothing changes.
   * Answers the new history index.
   */
  change(label: string, edit: (draft: DocumentState) => void, scope: "active" | "root" = "active"): number {
    if (!this.doc || !this.project) throw new Error("No project is open.");
    const draft = clone(this.doc);
    const root = draft.animation;
    // Tools work on the active composition; they see it as the animation.
    if (scope === "active") draft.animation = compositionView(root, this.compPath) ?? root;
    try {
      edit(draft);
    } finally {
      draft.animation = root;
    }
    assignIds(assignLayerIndices(draft.animation), this.idMarks);
    this.doc = draft;
    this.history.splice(this.historyIndex + 1);
    this.history.push({ label, state: JSON.stringify(draft) });
    if (this.history.length > HISTORY_LIMIT) this.history.splice(0, this.history.length - HISTORY_LIMIT);
    this.historyIndex = this.history.length - 1;
    this.afterDocumentChange();
    return this.historyIndex;
  }

  /** Moves through the history; answers how many steps were taken. */
  travel(steps: number): number {
    if (!this.doc) return 0;
    const target = Math.min(Math.max(this.historyIndex + steps, 0), this.history.length - 1);
    const moved = Math.abs(target - this.historyIndex);
    if (moved === 0) return 0;
    this.historyIndex = target;
    this.doc = JSON.parse(this.history[target].state);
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
