// Pen paths, whether an agent gives the nodes (add_pen_path) or a designer
// draws them on the stage: both make the same kind of layer.

import { apply, multiply, worldMatrix, type Matrix } from "./bounds";
import { compositionView, type EditorCore } from "./core";
import { defaultTransform, shapeGroup, shapeLayer } from "./layers";
import type { LottieAnimation, LottieLayer } from "./lottie";
import { toLottiePath, type PathNode } from "./paths";

export interface PenPathOptions {
  nodes: PathNode[];
  closed: boolean;
  name?: string;
  fill?: string;
  /** Without fill or stroke the path gets a black stroke, so it never is invisible. */
  stroke?: string;
  strokeWidth?: number;
  inFrame?: number;
  outFrame?: number;
}

/**
 * Adds a shape layer holding one path, on top of the active composition, as
 * one undo step. Answers the new layer (with its ids) and the history index.
 */
export function addPenPathLayer(
  core: EditorCore,
  options: PenPathOptions,
  label = "Add pen path",
): { layer: LottieLayer; historyIndex: number } {
  const historyIndex = core.change(label, (draft) => {
    const anim = draft.animation;
    const group = shapeGroup({
      shape: "rectangle",
      size: [0, 0],
      fill: options.fill,
      stroke: options.stroke ?? (options.fill ? undefined : "#000000"),
      strokeWidth: options.strokeWidth ?? 4,
      cornerRadius: 0,
      points: 0,
    }) as Record<string, any>;
    group.nm = "Path group";
    group.it[0] = { ty: "sh", nm: "Path", d: 1, ks: { a: 0, k: toLottiePath(options.nodes, options.closed) } };
    anim.layers.unshift(
      shapeLayer(anim, {
        name: options.name ?? "Path",
        ks: defaultTransform([0, 0]),
        shapes: [group],
        ip: options.inFrame,
        op: options.outFrame,
      }),
    );
  });
  return { layer: core.activeAnimation!.layers[0], historyIndex };
}

function invert(m: Matrix): Matrix | null {
  const det = m[0] * m[3] - m[1] * m[2];
  if (!Number.isFinite(det) || Math.abs(det) < 1e-9) return null;
  return [
    m[3] / det,
    -m[1] / det,
    -m[2] / det,
    m[0] / det,
    (m[2] * m[5] - m[3] * m[4]) / det,
    (m[1] * m[4] - m[0] * m[5]) / det,
  ];
}

/**
 * The stage always shows the whole animation, while paths go into the active
 * composition: this maps stage pixels into the pixels of the precomp entered
 * (through the precomp layers' transforms). The identity at the top level;
 * null when a precomp layer on the way is animated, skewed or flattened, so
 * no single mapping holds.
 */
export function stageToComposition(root: LottieAnimation, path: readonly string[]): Matrix | null {
  if (path.length === 0) return [1, 0, 0, 1, 0, 0];
  let toStage: Matrix = [1, 0, 0, 1, 0, 0];
  for (let depth = 0; depth < path.length; depth++) {
    const outer = compositionView(root, path.slice(0, depth)) ?? root;
    const layer = outer.layers.find((l) => l.ln === path[depth]);
    if (!layer) return null;
    try {
      toStage = multiply(toStage, worldMatrix(outer, layer));
    } catch {
      return null;
    }
  }
  return invert(toStage);
}

/** Moves nodes through a matrix: points fully, tangents (which are offsets) without its translation. */
export function transformNodes(nodes: PathNode[], m: Matrix): PathNode[] {
  const linear: Matrix = [m[0], m[1], m[2], m[3], 0, 0];
  const round = ([x, y]: [number, number]): [number, number] => [Math.round(x * 100) / 100, Math.round(y * 100) / 100];
  return nodes.map((n) => ({
    point: round(apply(m, n.point)),
    inTangent: round(apply(linear, n.inTangent)),
    outTangent: round(apply(linear, n.outTangent)),
  }));
}

/**
 * A path finished on the stage (in stage pixels) as a new layer of the active
 * composition, painted as the pen's style says, and selected. Null, with
 * nothing changed, when the stage cannot be mapped into the precomp entered.
 */
export function addStagePenPath(core: EditorCore, path: { nodes: PathNode[]; closed: boolean }): LottieLayer | null {
  const doc = core.document;
  const into = doc && stageToComposition(doc.animation, core.compositionPath);
  if (!into) return null;
  const style = core.penStyle;
  const { layer } = addPenPathLayer(
    core,
    {
      nodes: transformNodes(path.nodes, into),
      closed: path.closed,
      fill: style.fill ?? undefined,
      stroke: style.stroke ?? undefined,
      strokeWidth: style.strokeWidth,
    },
    "Pen path",
  );
  if (layer.ln) core.select([layer.ln]);
  return layer;
}
