// Bezier paths as the tools speak of them (nodes with tangents relative to
// their point) and as Lottie stores them ({v, i, o, c}).

export interface PathNode {
  point: [number, number];
  /** Handle towards the previous node, relative to point. */
  inTangent: [number, number];
  /** Handle towards the next node, relative to point. */
  outTangent: [number, number];
}

export interface LottiePath {
  v: number[][];
  i: number[][];
  o: number[][];
  c: boolean;
}

/** Handle length for a quarter circle drawn as one cubic bezier. */
const KAPPA = 0.5522847498;

export function toLottiePath(nodes: PathNode[], closed: boolean): LottiePath {
  return {
    v: nodes.map((n) => [...n.point]),
    i: nodes.map((n) => [...n.inTangent]),
    o: nodes.map((n) => [...n.outTangent]),
    c: closed,
  };
}

export function fromLottiePath(path: LottiePath): { nodes: PathNode[]; closed: boolean } {
  const pair = (p: unknown): [number, number] =>
    Array.isArray(p) && typeof p[0] === "number" && typeof p[1] === "number" ? [p[0], p[1]] : [0, 0];
  return {
    nodes: (path.v ?? []).map((v, index) => ({
      point: pair(v),
      inTangent: pair(path.i?.[index]),
      outTangent: pair(path.o?.[index]),
    })),
    closed: path.c === true,
  };
}

export function isLottiePath(value: unknown): value is LottiePath {
  return !!value && typeof value === "object" && Array.isArray((value as LottiePath).v);
}

function node(
  x: number,
  y: number,
  inTangent: [number, number] = [0, 0],
  outTangent: [number, number] = [0, 0],
): PathNode {
  return { point: [x, y], inTangent, outTangent };
}

/** A rectangle centred on (cx, cy), clockwise from the top right, with rounded corners when radius > 0. */
export function rectanglePath(cx: number, cy: number, width: number, height: number, radius = 0): LottiePath {
  const w = width / 2;
  const h = height / 2;
  const r = Math.max(0, Math.min(radius, w, h));
  if (r === 0) {
    return toLottiePath([node(cx + w, cy - h), node(cx + w, cy + h), node(cx - w, cy + h), node(cx - w, cy - h)], true);
  }
  const k = r * KAPPA;
  return toLottiePath(
    [
      node(cx + w, cy - h + r, [0, -k], [0, 0]),
      node(cx + w, cy + h - r, [0, 0], [0, k]),
      node(cx + w - r, cy + h, [k, 0], [0, 0]),
      node(cx - w + r, cy + h, [0, 0], [-k, 0]),
      node(cx - w, cy + h - r, [0, k], [0, 0]),
      node(cx - w, cy - h + r, [0, 0], [0, -k]),
      node(cx - w + r, cy - h, [-k, 0], [0, 0]),
      node(cx + w - r, cy - h, [0, 0], [k, 0]),
    ],
    true,
  );
}

/** An ellipse centred on (cx, cy) as four bezier arcs, clockwise from the top. */
export function ellipsePath(cx: number, cy: number, width: number, height: number): LottiePath {
  const rx = width / 2;
  const ry = height / 2;
  const kx = rx * KAPPA;
  const ky = ry * KAPPA;
  return toLottiePath(
    [
      node(cx, cy - ry, [-kx, 0], [kx, 0]),
      node(cx + rx, cy, [0, -ky], [0, ky]),
      node(cx, cy + ry, [kx, 0], [-kx, 0]),
      node(cx - rx, cy, [0, ky], [0, -ky]),
    ],
    true,
  );
}

/** A star (with an inner radius) or a polygon, first point straight up, clockwise, sharp corners. */
export function starPath(
  cx: number,
  cy: number,
  points: number,
  outerRadius: number,
  innerRadius: number | null,
  rotationDegrees = 0,
): LottiePath {
  const nodes: PathNode[] = [];
  const count = innerRadius === null ? points : points * 2;
  for (let index = 0; index < count; index++) {
    const radius = innerRadius !== null && index % 2 === 1 ? innerRadius : outerRadius;
    const angle = ((rotationDegrees - 90) * Math.PI) / 180 + (index * 2 * Math.PI) / count;
    nodes.push(node(cx + radius * Math.cos(angle), cy + radius * Math.sin(angle)));
  }
  return toLottiePath(nodes, true);
}

/** Rounds to 1/1000 px so paths stay readable in tool answers. */
export function roundPath(path: LottiePath): LottiePath {
  const round = (pts: number[][]) => pts.map((p) => p.map((c) => Math.round(c * 1000) / 1000));
  return { v: round(path.v), i: round(path.i), o: round(path.o), c: path.c };
}

type Vec = [number, number];
const add = (a: Vec, b: Vec): Vec => [a[0] + b[0], a[1] + b[1]];
const sub = (a: Vec, b: Vec): Vec => [a[0] - b[0], a[1] - b[1]];
const scale = (a: Vec, k: number): Vec => [a[0] * k, a[1] * k];
const lerp = (a: Vec, b: Vec, t: number): Vec => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t];

/** A smooth path through freehand points: Catmull-Rom tangents scaled by smoothing (0 gives corners). */
export function smoothPath(points: Vec[], smoothing: number): PathNode[] {
  return points.map((point, index) => {
    if (index === 0 || index === points.length - 1) return { point, inTangent: [0, 0], outTangent: [0, 0] };
    const tangent = scale(sub(points[index + 1], points[index - 1]), smoothing / 3);
    return { point, inTangent: scale(tangent, -1), outTangent: tangent };
  });
}

/** Index of the node a segment ends at; segments of a closed path wrap around. */
export function segmentEnd(count: number, segment: number, closed: boolean): number | null {
  if (segment < 0 || segment >= count) return null;
  if (segment === count - 1) return closed ? 0 : null;
  return segment + 1;
}

/** Splits segment (from node `segment`) at t, inserting a node that keeps the curve's shape. */
export function insertNode(nodes: PathNode[], closed: boolean, segment: number, t: number): PathNode[] | null {
  const end = segmentEnd(nodes.length, segment, closed);
  if (end === null) return null;
  const a = nodes[segment];
  const b = nodes[end];
  const p0 = a.point;
  const p1 = add(a.point, a.outTangent);
  const p2 = add(b.point, b.inTangent);
  const p3 = b.point;
  const q0 = lerp(p0, p1, t);
  const q1 = lerp(p1, p2, t);
  const q2 = lerp(p2, p3, t);
  const r0 = lerp(q0, q1, t);
  const r1 = lerp(q1, q2, t);
  const s = lerp(r0, r1, t);
  const result = nodes.map((n) => ({
    point: [...n.point] as Vec,
    inTangent: [...n.inTangent] as Vec,
    outTangent: [...n.outTangent] as Vec,
  }));
  result[segment].outTangent = sub(q0, p0);
  result[end].inTangent = sub(q2, p3);
  result.splice(segment + 1, 0, { point: s, inTangent: sub(r0, s), outTangent: sub(r1, s) });
  return result;
}

/** Makes a segment curve through a point halfway along it. */
export function bendSegment(nodes: PathNode[], closed: boolean, segment: number, through: Vec): PathNode[] | null {
  const end = segmentEnd(nodes.length, segment, closed);
  if (end === null) return null;
  const p0 = nodes[segment].point;
  const p3 = nodes[end].point;
  // The quadratic through `through` at t = 0.5, raised to a cubic.
  const q = sub(scale(through, 2), scale(add(p0, p3), 0.5));
  const result = nodes.map((n) => ({
    point: [...n.point] as Vec,
    inTangent: [...n.inTangent] as Vec,
    outTangent: [...n.outTangent] as Vec,
  }));
  result[segment].outTangent = scale(sub(q, p0), 2 / 3);
  result[end].inTangent = scale(sub(q, p3), 2 / 3);
  return result;
}

/** The point of a segment at t, for checks and answers. */
export function pointOnSegment(nodes: PathNode[], closed: boolean, segment: number, t: number): Vec | null {
  const end = segmentEnd(nodes.length, segment, closed);
  if (end === null) return null;
  const a = nodes[segment];
  const b = nodes[end];
  const p = [a.point, add(a.point, a.outTangent), add(b.point, b.inTangent), b.point];
  const u = 1 - t;
  return [0, 1].map(
    (c) => u * u * u * p[0][c] + 3 * u * u * t * p[1][c] + 3 * u * t * t * p[2][c] + t * t * t * p[3][c],
  ) as Vec;
}
