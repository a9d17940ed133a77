// The stage's pen as pure state: presses, drags and keys in, nodes out. The
// view only maps pointer positions to stage pixels and draws the draft.

import type { PathNode } from "./paths";

type Point = [number, number];

export interface PenDraft {
  /** The nodes placed so far, in stage pixels. */
  nodes: PathNode[];
  /** The node the held button is pulling tangents out of; closing when it is the first node, pressed to close. */
  pulling: { index: number; closing: boolean; from: Pick<PathNode, "inTangent" | "outTangent"> } | null;
  /** The pointer, for the segment that would lead to the next node. */
  pointer: Point | null;
}

export type PenInput =
  | { type: "press"; point: Point }
  | { type: "move"; point: Point }
  | { type: "release"; point: Point }
  /** Enter: keep the path drawn so far, open. */
  | { type: "finish" }
  /** Escape: drop the path in progress. */
  | { type: "abandon" };

export interface PenLimits {
  /** How far (stage pixels) the pointer must move while pressed before it pulls tangents rather than places a corner. */
  dragThreshold: number;
  /** How near (stage pixels) to a node a press counts as a press on it. */
  hitRadius: number;
}

export interface PenStep {
  draft: PenDraft;
  /** A finished path, once the first node is clicked again (closed) or Enter is pressed (open). */
  path?: { nodes: PathNode[]; closed: boolean };
}

export const EMPTY_DRAFT: PenDraft = { nodes: [], pulling: null, pointer: null };

const round = (v: number) => Math.round(v * 100) / 100;
const roundPoint = (p: Point): Point => [round(p[0]), round(p[1])];
const near = (a: Point, b: Point, radius: number) => Math.hypot(a[0] - b[0], a[1] - b[1]) <= radius;

/** A path needs two nodes; fewer is no path at all. */
function finished(nodes: PathNode[], closed: boolean): PenStep {
  return nodes.length >= 2 ? { draft: EMPTY_DRAFT, path: { nodes, closed } } : { draft: EMPTY_DRAFT };
}

/** The pulled node follows the pointer: a smooth node whose out tangent points where the pointer is, its in tangent opposite. */
function pull(draft: PenDraft, point: Point, limits: PenLimits): PathNode[] {
  const { index, from } = draft.pulling!;
  const node = draft.nodes[index];
  const d: Point = [round(point[0] - node.point[0]), round(point[1] - node.point[1])];
  const pulled: PathNode =
    Math.hypot(d[0], d[1]) >= limits.dragThreshold
      ? { point: node.point, inTangent: [-d[0] || 0, -d[1] || 0], outTangent: d }
      : { point: node.point, inTangent: from.inTangent, outTangent: from.outTangent };
  return draft.nodes.map((n, i) => (i === index ? pulled : n));
}

export function penStep(draft: PenDraft, input: PenInput, limits: PenLimits): PenStep {
  switch (input.type) {
    case "press": {
      if (draft.pulling) return { draft };
      const point = roundPoint(input.point);
      const { nodes } = draft;
      if (nodes.length >= 2 && near(point, nodes[0].point, limits.hitRadius)) {
        const first = nodes[0];
        return {
          draft: {
            ...draft,
            pointer: point,
            pulling: { index: 0, closing: true, from: { inTangent: first.inTangent, outTangent: first.outTangent } },
          },
        };
      }
      // A second press on the node just placed (a double click) adds no zero-length segment.
      if (nodes.length > 0 && near(point, nodes[nodes.length - 1].point, limits.hitRadius))
        return { draft: { ...draft, pointer: point } };
      const node: PathNode = { point, inTangent: [0, 0], outTangent: [0, 0] };
      return {
        draft: {
          nodes: [...nodes, node],
          pointer: point,
          pulling: { index: nodes.length, closing: false, from: { inTangent: [0, 0], outTangent: [0, 0] } },
        },
      };
    }
    case "move": {
      const point = roundPoint(input.point);
      if (!draft.pulling) return { draft: { ...draft, pointer: point } };
      return { draft: { ...draft, nodes: pull(draft, point, limits), pointer: point } };
    }
    case "release": {
      if (!draft.pulling) return { draft };
      const point = roundPoint(input.point);
      const nodes = pull(draft, point, limits);
      if (draft.pulling.closing) return finished(nodes, true);
      return { draft: { nodes, pulling: null, pointer: point } };
    }
    case "finish":
      return finished(draft.nodes, false);
    case "abandon":
      return { draft: EMPTY_DRAFT };
  }
}

/** SVG path data for the nodes, for drawing the draft over the stage. */
export function pathData(nodes: PathNode[], closed: boolean): string {
  if (nodes.length === 0) return "";
  const [x0, y0] = nodes[0].point;
  const parts = [`M${x0} ${y0}`];
  const segment = (a: PathNode, b: PathNode) => {
    const c1 = [a.point[0] + a.outTangent[0], a.point[1] + a.outTangent[1]];
    const c2 = [b.point[0] + b.inTangent[0], b.point[1] + b.inTangent[1]];
    parts.push(`C${c1[0]} ${c1[1]} ${c2[0]} ${c2[1]} ${b.point[0]} ${b.point[1]}`);
  };
  for (let i = 1; i < nodes.length; i++) segment(nodes[i - 1], nodes[i]);
  if (closed && nodes.length > 1) {
    segment(nodes[nodes.length - 1], nodes[0]);
    parts.push("Z");
  }
  return parts.join(" ");
}
