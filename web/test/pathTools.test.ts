import { beforeEach, describe, expect, it } from "vitest";
import { EditorCore } from "../src/editor/core";
import { ellipsePath, pointOnSegment, rectanglePath, starPath } from "../src/editor/paths";
import { openToolSession, type ToolSession } from "./toolSession";

let core: EditorCore;
let ok: ToolSession["ok"];
let errorOf: ToolSession["errorOf"];

beforeEach(async () => {
  ({ core, ok, errorOf } = await openToolSession());
});

describe("path geometry", () => {
  it("draws the standard shapes through their extreme points", () => {
    expect(rectanglePath(0, 0, 100, 50).v).toEqual([
      [50, -25],
      [50, 25],
      [-50, 25],
      [-50, -25],
    ]);
    const rounded = rectanglePath(0, 0, 100, 50, 100);
    expect(rounded.v).toHaveLength(8);
    expect(Math.max(...rounded.v.map((p) => p[0]))).toBe(50);
    expect(ellipsePath(10, 10, 40, 20).v).toEqual([
      [10, 0],
      [30, 10],
      [10, 20],
      [-10, 10],
    ]);
    const star = starPath(0, 0, 5, 10, 4);
    expect(star.v).toHaveLength(10);
    expect(star.v[0][0]).toBeCloseTo(0);
    expect(star.v[0][1]).toBeCloseTo(-10);
    expect(Math.hypot(star.v[1][0], star.v[1][1])).toBeCloseTo(4);
    expect(starPath(0, 0, 6, 10, null).v).toHaveLength(6);
  });
});

describe("path tools", () => {
  it("draws a pen path and edits its nodes", async () => {
    const made = await ok("add_pen_path", {
      nodes: [{ point: [0, 0] }, { point: [100, 50], inTangent: [-20, 0] }],
      stroke: "#000000",
    });
    expect(made.shapes[0].items.map((i: any) => i.type)).toEqual(["path", "stroke"]);
    const read = await ok("get_path_nodes", { shapeId: made.pathId });
    expect(read).toMatchObject({
      animated: false,
      closed: false,
      nodes: [
        { point: [0, 0], inTangent: [0, 0], outTangent: [0, 0] },
        { point: [100, 50], inTangent: [-20, 0], outTangent: [0, 0] },
      ],
    });
    const edited = await ok("update_path_nodes", {
      shapeId: made.pathId,
      nodes: [{ point: [1, 1] }, { point: [2, 2] }, { point: [3, 1] }],
      closed: true,
    });
    expect(edited.nodes.map((n: any) => n.point)).toEqual([
      [1, 1],
      [2, 2],
      [3, 1],
    ]);
    expect(edited.closed).toBe(true);
    expect(await errorOf("update_path_nodes", { shapeId: made.pathId, nodes: [{ point: [1, 1] }] })).toEqual({
      code: "INVALID_INPUT",
      message: "nodes must have at least 2 items.",
    });
    await ok("edit_history", { action: "undo" });
    expect((await ok("get_path_nodes", { shapeId: made.pathId })).nodes).toHaveLength(2);
  });

  it("converts standard shapes into paths that keep their id", async () => {
    const rect = await ok("add_shape_layer", { shape: "rectangle", size: [100, 60], cornerRadius: 10 });
    const rectId = rect.shapes[0].items[0].id;
    expect(await errorOf("get_path_nodes", { shapeId: rectId })).toMatchObject({ code: "CONFLICT" });
    const converted = await ok("convert_shape_to_path", { shapeId: rectId });
    expect(converted).toMatchObject({ shapeId: rectId, closed: true });
    expect(converted.nodes).toHaveLength(8);
    expect(core.document!.animation.layers[0].shapes[0].it[0]).toMatchObject({ ty: "sh", ln: rectId });
    const star = (await ok("add_shape_layer", { shape: "star", points: 5 })).shapes[0].items[0].id;
    expect((await ok("convert_shape_to_path", { shapeId: star })).nodes).toHaveLength(10);
    expect(await errorOf("convert_shape_to_path", { shapeId: star })).toMatchObject({ code: "CONFLICT" });
  });

  it("sets a group's own transform", async () => {
    const group = (await ok("add_shape_layer", { shape: "ellipse" })).shapes[0].id;
    const done = await ok("set_shape_group_transform", { shapeId: group, position: [10, 20], rotation: 30 });
    expect(done.transform).toMatchObject({ position: [10, 20], rotation: 30, scale: [100, 100] });
    const ellipse = core.document!.animation.layers[0].shapes[0].it[0].ln;
    expect(await errorOf("set_shape_group_transform", { shapeId: ellipse, rotation: 3 })).toMatchObject({
      code: "CONFLICT",
    });
  });
});

describe("path morphs", () => {
  const triangle = [{ point: [0, 0] }, { point: [100, 0] }, { point: [50, 80] }];
  const rounder = [
    { point: [0, 0], outTangent: [20, -30] },
    { point: [100, 0], inTangent: [-20, -30] },
    { point: [50, 120] },
  ];

  it("keys a path's nodes at frames and reads every keyframe back", async () => {
    const pathId = (await ok("add_pen_path", { nodes: triangle, closed: true, fill: "#FF3366" })).pathId;
    await ok("update_path_nodes", { shapeId: pathId, nodes: triangle, frame: 0, easing: "easeInOut" });
    await ok("update_path_nodes", { shapeId: pathId, nodes: rounder, frame: 20 });
    const read = await ok("get_path_nodes", { shapeId: pathId });
    expect(read.animated).toBe(true);
    expect(read.keyframes.map((k: any) => [k.frame, k.closed, k.nodes[2].point])).toEqual([
      [0, true, [50, 80]],
      [20, true, [50, 120]],
    ]);
    expect(read.keyframes[1].nodes[0]).toEqual({ point: [0, 0], inTangent: [0, 0], outTangent: [20, -30] });
    const ks = core.document!.animation.layers[0].shapes[0].it[0].ks;
    expect(ks.k.map((k: any) => [k.t, k.s.length, k.o.x.length])).toEqual([
      [0, 1, 1],
      [20, 1, 1],
    ]);
  });

  it("refuses a morph that changes the node count or closure, and a static edit of a keyed path", async () => {
    const pathId = (await ok("add_pen_path", { nodes: triangle, closed: true })).pathId;
    expect(
      await errorOf("update_path_nodes", { shapeId: pathId, nodes: [...triangle, { point: [0, 50] }], frame: 10 }),
    ).toMatchObject({
      code: "CONFLICT",
      message: expect.stringContaining("keeps its node count"),
    });
    expect(
      await errorOf("update_path_nodes", { shapeId: pathId, nodes: triangle, closed: false, frame: 10 }),
    ).toMatchObject({ code: "CONFLICT" });
    await ok("update_path_nodes", { shapeId: pathId, nodes: rounder, frame: 10 });
    expect(await errorOf("update_path_nodes", { shapeId: pathId, nodes: triangle })).toMatchObject({
      code: "CONFLICT",
      message: expect.stringContaining("give frame"),
    });
    expect(await errorOf("bend_path_segment", { shapeId: pathId, segmentIndex: 0, through: [50, -20] })).toMatchObject({
      code: "UNSUPPORTED",
    });
  });
});

describe("path topology", () => {
  const line = { nodes: [{ point: [0, 0] }, { point: [100, 0] }, { point: [100, 100] }], stroke: "#000000" };

  it("inserts a node without changing the curve, deletes, opens, closes and reverses", async () => {
    const { pathId } = await ok("add_pen_path", {
      nodes: [
        { point: [0, 0], outTangent: [50, -50] },
        { point: [100, 0], inTangent: [-50, -50] },
      ],
      stroke: "#000000",
    });
    const before = pointOnSegment(toNodesOf(await ok("get_path_nodes", { shapeId: pathId })), false, 0, 0.25);
    const split = await ok("edit_path_topology", { shapeId: pathId, action: "insertNode", segmentIndex: 0, t: 0.5 });
    expect(split.nodes).toHaveLength(3);
    // t = 0.25 of the old segment is t = 0.5 of the new first half.
    const after = pointOnSegment(toNodesOf(split), false, 0, 0.5)!;
    expect(after[0]).toBeCloseTo(before![0], 2);
    expect(after[1]).toBeCloseTo(before![1], 2);

    expect((await ok("edit_path_topology", { shapeId: pathId, action: "close" })).closed).toBe(true);
    expect(await errorOf("edit_path_topology", { shapeId: pathId, action: "close" })).toMatchObject({
      code: "CONFLICT",
    });
    const reversed = await ok("edit_path_topology", { shapeId: pathId, action: "reverse" });
    expect(reversed.nodes[0].point).toEqual([100, 0]);
    expect(reversed.nodes[0].outTangent).toEqual([-50 / 2, -50 / 2]);
    await ok("edit_path_topology", { shapeId: pathId, action: "deleteNode", nodeIndex: 1 });
    expect(await errorOf("edit_path_topology", { shapeId: pathId, action: "deleteNode", nodeIndex: 0 })).toEqual({
      code: "CONFLICT",
      message: `Path ${pathId} keeps at least 2 nodes.`,
    });
    expect(await errorOf("edit_path_topology", { shapeId: pathId, action: "insertNode" })).toMatchObject({
      code: "INVALID_INPUT",
    });
  });

  it("bends a segment through a point and refuses segments that do not exist", async () => {
    const { pathId } = await ok("add_pen_path", line);
    const bent = await ok("bend_path_segment", { shapeId: pathId, segmentIndex: 0, through: [50, -40] });
    const middle = pointOnSegment(toNodesOf(bent), false, 0, 0.5)!;
    expect(middle[0]).toBeCloseTo(50, 2);
    expect(middle[1]).toBeCloseTo(-40, 2);
    expect(bent.nodes[2]).toEqual({ point: [100, 100], inTangent: [0, 0], outTangent: [0, 0] });
    expect(await errorOf("bend_path_segment", { shapeId: pathId, segmentIndex: 2, through: [0, 0] })).toEqual({
      code: "NOT_FOUND",
      message: `Path ${pathId} has no segment 2.`,
    });
  });

  it("draws a pencil stroke through its points with smooth tangents", async () => {
    const made = await ok("add_pencil_stroke", {
      points: [
        [0, 0],
        [50, 50],
        [100, 0],
      ],
      smoothing: 1,
    });
    const nodes = (await ok("get_path_nodes", { shapeId: made.pathId })).nodes;
    expect(nodes.map((n: any) => n.point)).toEqual([
      [0, 0],
      [50, 50],
      [100, 0],
    ]);
    expect(nodes[1].outTangent[0]).toBeCloseTo(100 / 3, 2);
    expect(nodes[1].inTangent[0]).toBeCloseTo(-100 / 3, 2);
    expect(made.shapes[0].items.map((i: any) => i.type)).toEqual(["path", "stroke"]);
  });
});

function toNodesOf(data: any) {
  return data.nodes.map((n: any) => ({ point: n.point, inTangent: n.inTangent, outTangent: n.outTangent }));
}
