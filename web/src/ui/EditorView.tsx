import {
  Bot,
  EyeOff,
  FilePlus2,
  FolderOpen,
  Lock,
  LogOut,
  MousePointer2,
  Pause,
  PenTool,
  Play,
  Redo2,
  Sparkles,
  Undo2,
} from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { lastFrame, type EditorCore, type ProjectSummary } from "../editor/core";
import { emptyAnimation, lottieProblem, type LottieAnimation } from "../editor/lottie";
import type { StagePlayer } from "../editor/stagePlayer";
import { Dialog } from "./Dialog";
import { McpDialog } from "./McpDialog";
import { PenOverlay } from "./PenOverlay";

function useCore(core: EditorCore): number {
  return useSyncExternalStore(
    (listener) => core.subscribe(listener),
    () => core.revision,
  );
}

async function openExample(core: EditorCore): Promise<void> {
  const response = await fetch("/examples/blue-dot.json");
  const animation = (await response.json()) as LottieAnimation;
  const problem = lottieProblem(animation);
  if (problem) throw new Error(problem);
  await core.createProject("Blue dot", "#F4F6FB", animation, "Open example");
}

async function newAnimation(core: EditorCore): Promise<void> {
  await core.createProject(
    "Untitled animation",
    "#FFFFFF",
    emptyAnimation({ name: "Untitled animation", width: 1080, height: 1080, frameRate: 30, durationFrames: 90 }),
    "New animation",
  );
}

function Stage({ core, stage }: { core: EditorCore; stage: StagePlayer }) {
  const revision = useCore(core);
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const doc = core.document;
  const [boxSize, setBoxSize] = useState({ width: 0, height: 0 });

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const observer = new ResizeObserver(([entry]) =>
      setBoxSize({ width: entry.contentRect.width, height: entry.contentRect.height }),
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    stage.display = canvas.current;
    core.stage = stage;
    return () => {
      if (stage.display === canvas.current) stage.display = null;
    };
  }, [core, stage]);

  useEffect(() => {
    if (!doc) return;
    stage
      .show(doc.animation, core.currentFrame)
      .catch((error) => console.error("Could not show the animation.", error));
  }, [revision, doc, core, stage]);

  useEffect(() => stage.refreshDisplay(), [boxSize, stage]);

  if (!doc) return null;
  const { w, h } = doc.animation;
  const scale = boxSize.width > 0 ? Math.min((boxSize.width - 48) / w, (boxSize.height - 48) / h) : 0;
  const width = Math.max(1, Math.floor(w * Math.max(scale, 0.01)));
  const height = Math.max(1, Math.floor(h * Math.max(scale, 0.01)));

  return (
    <div className={core.toolMode === "pen" ? "stage pen-on" : "stage"} ref={box}>
      <div className="stage-frame" style={{ width, height }}>
        <canvas ref={canvas} className="stage-canvas" style={{ width, height, background: doc.background }} />
        {core.toolMode === "pen" && <PenOverlay core={core} width={width} height={height} />}
      </div>
    </div>
  );
}

/** The stage tool, the same switch set_pen_tool turns; the pen keeps its paint. */
function ToolSwitch({ core }: { core: EditorCore }) {
  const mode = core.toolMode;
  return (
    <div className="segmented tool-switch" role="group" aria-label="Stage tool">
      <button
        className={mode === "select" ? "selected" : ""}
        aria-pressed={mode === "select"}
        title="Select"
        onClick={() => core.setToolMode("select")}
      >
        <MousePointer2 size={16} /> Select
      </button>
      <button
        className={mode === "pen" ? "selected" : ""}
        aria-pressed={mode === "pen"}
        title="Pen: click for corners, drag for curves"
        onClick={() => core.setToolMode("pen")}
      >
        <PenTool size={16} /> Pen
      </button>
    </div>
  );
}

function Timeline({ core }: { core: EditorCore }) {
  useCore(core);
  const [playing, setPlaying] = useState(false);
  const doc = core.document;

  useEffect(() => {
    if (!playing || !doc) return;
    let handle = 0;
    let last: number | null = null;
    const step = (time: number) => {
      const anim = core.document?.animation;
      if (!anim) return;
      if (last !== null) {
        const view = core.timelineView;
        let next = core.currentFrame + ((time - last) / 1000) * anim.fr;
        if (next > view.endFrame || next < view.startFrame) next = view.startFrame;
        core.setCurrentFrame(next);
      }
      last = time;
      handle = requestAnimationFrame(step);
    };
    handle = requestAnimationFrame(step);
    return () => cancelAnimationFrame(handle);
  }, [playing, doc === null, core]);

  if (!doc) return null;
  const anim = doc.animation;
  const view = core.timelineView;
  return (
    <div className="timeline">
      <button className="icon-button" aria-label={playing ? "Pause" : "Play"} onClick={() => setPlaying(!playing)}>
        {playing ? <Pause size={16} /> : <Play size={16} />}
      </button>
      <input
        type="range"
        min={view.startFrame}
        max={view.endFrame}
        step={1}
        value={Math.round(core.currentFrame)}
        onChange={(event) => core.setCurrentFrame(Number(event.target.value))}
        aria-label="Current frame"
      />
      <span className="frame-readout">
        {Math.round(core.currentFrame)} / {lastFrame(anim)} · {anim.fr} fps
      </span>
    </div>
  );
}

function LayersPanel({ core }: { core: EditorCore }) {
  useCore(core);
  const layers = core.layerSummaries();
  const selected = new Set(core.selection);
  return (
    <aside className="layers">
      <h3>Layers</h3>
      {core.compositionPath.length > 0 && (
        <button className="small exit-precomp" onClick={() => core.exitComposition()}>
          ← Leave precomp
        </button>
      )}
      {layers.length === 0 && <p className="muted small">No layers yet. Ask an agent to add some.</p>}
      <ul>
        {layers.map((layer) => (
          <li
            key={layer.id}
            className={[layer.hidden ? "hidden-layer" : "", selected.has(layer.id) ? "selected" : ""].join(" ")}
            onClick={(event) => core.select(event.shiftKey ? [...core.selection, layer.id] : [layer.id])}
          >
            <span className="layer-type">{layer.type}</span>
            <span className="layer-name">{layer.name || layer.id}</span>
            {layer.hidden && <EyeOff size={12} aria-label="Hidden" />}
            {layer.locked && <Lock size={12} aria-label="Locked" />}
            <span className="layer-id">{layer.id}</span>
          </li>
        ))}
      </ul>
    </aside>
  );
}

function ProjectsDialog({ core, onClose }: { core: EditorCore; onClose: () => void }) {
  const [projects, setProjects] = useState<ProjectSummary[] | null>(null);
  useEffect(() => {
    core.listProjects().then(setProjects, (error) => console.error("Could not list the projects.", error));
  }, [core]);
  return (
    <Dialog title="Projects" onClose={onClose}>
      {projects === null && <p>Loading…</p>}
      {projects?.length === 0 && <p className="muted">No projects on this computer yet.</p>}
      <ul className="project-list">
        {projects?.map((project) => (
          <li key={project.projectId}>
            <button
              onClick={() => {
                void core.openProjectById(project.projectId).finally(onClose);
              }}
            >
              <strong>{project.name}</strong>
              <span className="muted small">
                {project.width} × {project.height} · {project.frameRate} fps ·{" "}
                {new Date(project.updatedAt).toLocaleString()}
              </span>
            </button>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}

function Welcome({ core, onProjects }: { core: EditorCore; onProjects: () => void }) {
  const [failure, setFailure] = useState<string | null>(null);
  const act = (work: Promise<void>) => work.catch((error) => setFailure(String(error?.message ?? error)));
  return (
    <div className="welcome">
      <img src="/brand/kinetrope-symbol.svg" alt="" width={64} height={64} />
      <h1>Make something move</h1>
      <p className="muted">Start an animation, open the example, or connect an AI agent and let it animate with you.</p>
      <div className="welcome-actions">
        <button className="primary" onClick={() => void act(newAnimation(core))}>
          <FilePlus2 size={16} /> New animation
        </button>
        <button onClick={() => void act(openExample(core))}>
          <Sparkles size={16} /> Open the example
        </button>
        <button onClick={onProjects}>
          <FolderOpen size={16} /> Open a project
        </button>
      </div>
      {failure && (
        <p role="alert" className="alert">
          {failure}
        </p>
      )}
    </div>
  );
}

export function EditorView({
  core,
  stage,
  onSignOut,
}: {
  core: EditorCore;
  stage: StagePlayer;
  onSignOut: () => void;
}) {
  useCore(core);
  const [dialog, setDialog] = useState<"mcp" | "projects" | null>(null);
  const doc = core.document;

  return (
    <div className="workspace">
      <div className="toolbar">
        <span className="project-name">{doc ? doc.name : "No project open"}</span>
        {doc && (
          <span className="muted small">
            {doc.animation.w} × {doc.animation.h}
          </span>
        )}
        {doc && <ToolSwitch core={core} />}
        <div className="toolbar-spacer" />
        <button
          className="icon-button has-tip"
          data-tip="New animation"
          aria-label="New animation"
          onClick={() => void newAnimation(core)}
        >
          <FilePlus2 size={16} />
        </button>
        <button
          className="icon-button has-tip"
          data-tip="Projects"
          aria-label="Projects"
          onClick={() => setDialog("projects")}
        >
          <FolderOpen size={16} />
        </button>
        <button
          className="icon-button has-tip"
          data-tip="Undo"
          aria-label="Undo"
          disabled={!core.canUndo}
          onClick={() => core.travel(-1)}
        >
          <Undo2 size={16} />
        </button>
        <button
          className="icon-button has-tip"
          data-tip="Redo"
          aria-label="Redo"
          disabled={!core.canRedo}
          onClick={() => core.travel(1)}
        >
          <Redo2 size={16} />
        </button>
        <button className="agent-button" onClick={() => setDialog("mcp")}>
          <Bot size={16} /> Connect agent
        </button>
        <button className="icon-button has-tip" data-tip="Sign out" aria-label="Sign out" onClick={onSignOut}>
          <LogOut size={16} />
        </button>
      </div>
      {doc ? (
        <div className="editor-main">
          <LayersPanel core={core} />
          <div className="stage-column">
            <Stage core={core} stage={stage} />
            <Timeline core={core} />
          </div>
        </div>
      ) : (
        <Welcome core={core} onProjects={() => setDialog("projects")} />
      )}
      {dialog === "mcp" && <McpDialog onClose={() => setDialog(null)} />}
      {dialog === "projects" && <ProjectsDialog core={core} onClose={() => setDialog(null)} />}
    </div>
  );
}
