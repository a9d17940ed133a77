import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import type { EditorCore } from "../editor/core";
import { EMPTY_DRAFT, pathData, penStep, type PenDraft, type PenInput } from "../editor/penGesture";
import { addStagePenPath, stageToComposition } from "../editor/penPath";

/** Screen pixels: how far a press must travel to pull tangents, and how near a node a press hits it. */
const DRAG_THRESHOLD_PX = 3;
const HIT_RADIUS_PX = 7;
const NODE_SIZE_PX = 7;

function typingIn(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLElement &&
    (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName))
  );
}

/**
 * The pen over the stage, drawn in the animation's own pixels (its viewBox),
 * so what the designer sees is what the path gets.
 */
export function PenOverlay({ core, width, height }: { core: EditorCore; width: number; height: number }) {
  const doc = core.document!;
  const { w, h } = doc.animation;
  const svg = useRef<SVGSVGElement>(null);
  const [draft, setDraft] = useState<PenDraft>(EMPTY_DRAFT);
  const current = useRef(draft);
  // Stage pixels per screen pixel.
  const k = w / Math.max(1, width);
  const canDraw = stageToComposition(doc.animation, core.compositionPath) !== null;
  const projectId = core.openProject?.id;

  const put = (next: PenDraft) => {
    current.current = next;
    setDraft(next);
  };

  const apply = (input: PenInput) => {
    const step = penStep(current.current, input, {
      dragThreshold: DRAG_THRESHOLD_PX * k,
      hitRadius: HIT_RADIUS_PX * k,
    });
    put(step.draft);
    if (!step.path) return;
    try {
      addStagePenPath(core, step.path);
    } catch (error) {
      console.error("Could not add the pen path.", error);
    }
  };
  const applyRef = useRef(apply);
  applyRef.current = apply;

  // A path in progress belongs to the project and composition it was started in.
  useEffect(() => {
    current.current = EMPTY_DRAFT;
    setDraft(EMPTY_DRAFT);
  }, [projectId, core.compositionPath]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (current.current.nodes.length === 0 || typingIn(event.target)) return;
      if (event.key === "Enter" || event.key === "Escape") {
        event.preventDefault();
        event.stopImmediatePropagation();
        applyRef.current({ type: event.key === "Enter" ? "finish" : "abandon" });
      }
    };
    // Capture, so Escape drops the path before anything else takes it.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const stagePoint = (event: ReactPointerEvent): [number, number] => {
    const rect = svg.current!.getBoundingClientRect();
    return [
      ((event.clientX - rect.left) / Math.max(1, rect.width)) * w,
      ((event.clientY - rect.top) / Math.max(1, rect.height)) * h,
    ];
  };

  if (!canDraw) {
    return (
      <div className="pen-blocked" style={{ width, height }}>
        <p>The pen cannot draw inside this precomp while its layer moves. Leave the precomp to draw.</p>
      </div>
    );
  }

  const { nodes, pulling, pointer } = draft;
  const last = nodes[nodes.length - 1];
  const handleNode = pulling ? nodes[pulling.index] : last;
  const closable =
    !pulling &&
    nodes.length >= 2 &&
    pointer !== null &&
    Math.hypot(pointer[0] - nodes[0].point[0], pointer[1] - nodes[0].point[1]) <= HIT_RADIUS_PX * k;
  const size = NODE_SIZE_PX * k;

  return (
    <svg
      ref={svg}
      className="pen-overlay"
      viewBox={`0 0 ${w} ${h}`}
      style={{ width, height }}
      aria-label="Pen: click for a corner, drag for a curve, click the first node to close, Enter to finish, Escape to cancel"
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        svg.current?.setPointerCapture(event.pointerId);
        apply({ type: "press", point: stagePoint(event) });
      }}
      onPointerMove={(event) => apply({ type: "move", point: stagePoint(event) })}
      onPointerUp={(event) => apply({ type: "release", point: stagePoint(event) })}
      onPointerCancel={(event) => apply({ type: "release", point: stagePoint(event) })}
      onPointerLeave={() => !current.current.pulling && put({ ...current.current, pointer: null })}
    >
      {nodes.length > 1 && <path className="pen-draft" d={pathData(nodes, false)} vectorEffect="non-scaling-stroke" />}
      {last && pointer && !pulling && (
        <path
          className="pen-preview"
          d={`M${last.point[0]} ${last.point[1]} C${last.point[0] + last.outTangent[0]} ${last.point[1] + last.outTangent[1]} ${pointer[0]} ${pointer[1]} ${pointer[0]} ${pointer[1]}`}
          vectorEffect="non-scaling-stroke"
        />
      )}
      {handleNode &&
        [handleNode.inTangent, handleNode.outTangent]
          .filter((t) => t[0] !== 0 || t[1] !== 0)
          .map((t, i) => (
            <g key={i} className="pen-handle">
              <line
                x1={handleNode.point[0]}
                y1={handleNode.point[1]}
                x2={handleNode.point[0] + t[0]}
                y2={handleNode.point[1] + t[1]}
                vectorEffect="non-scaling-stroke"
              />
              <circle
                cx={handleNode.point[0] + t[0]}
                cy={handleNode.point[1] + t[1]}
                r={size / 2}
                vectorEffect="non-scaling-stroke"
              />
            </g>
          ))}
      {nodes.map((node, i) => (
        <rect
          key={i}
          className={i === 0 && closable ? "pen-node closable" : "pen-node"}
          x={node.point[0] - size / 2}
          y={node.point[1] - size / 2}
          width={size}
          height={size}
          vectorEffect="non-scaling-stroke"
        />
      ))}
    </svg>
  );
}
