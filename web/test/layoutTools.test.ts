import { beforeEach, describe, expect, it } from "vitest";
import { EditorCore } from "../src/editor/core";
import { openToolSession, type ToolSession } from "./toolSession";

let core: EditorCore;
let ok: ToolSession["ok"];
let errorOf: ToolSession["errorOf"];
const rect = async (x: number, y: number, w: number, h: number) =>
  (await ok("add_shape_layer", { shape: "rectangle", position: [x, y], size: [w, h] })).createdLayerId;
const boxes = (data: any) => Object.fromEntries(data.layers.map((l: any) => [l.id, l.box]));

beforeEach(async () => {
  ({ core, ok, errorOf } = await openToolSession({ width: 1000, height: 500 }));
});

describe("align_layers", () => {
  it("lines up edges and centres by visible bounds, through scale, rotation and parents", async () => {
    const a = await rect(100, 100, 100, 50);
    const b = await rect(400, 300, 60, 60);
    await ok("update_layer", { layerId: b, scale: [200, 100], rotation: 90 }); // shows 60 wide, 120 tall
    const rig = (await ok("add_null_layer", { position: [500, 0] })).createdLayerId;
    await ok("update_layer", { layerId: rig, scale: [50, 50] });
    const c = await rect(0, 200, 40, 40);
    await ok("update_layer", { layerId: c, parentId: rig }); // shows 20 × 20 centred at (500, 100)

    const left = boxes(await ok("align_layers", { layerIds: [a, b, c], edge: "left" }));
    expect(left[a]).toEqual({ left: 50, top: 75, right: 150, bottom: 125 });
    expect(left[b]).toEqual({ left: 50, top: 240, right: 110, bottom: 360 });
    expect(left[c]).toEqual({ left: 50, top: 90, right: 70, bottom: 110 });

    const centred = boxes(await ok("align_layers", { layerIds: [b], edge: "verticalCenter" }));
    expect(centred[b]).toMatchObject({ top: 190, bottom: 310 });
    const again = await ok("align_layers", { layerIds: [b], edge: "verticalCenter" });
    expect(again.movedLayerIds).toEqual([]);
  });

  it("moves keyframed positions along and refuses what it cannot measure", async () => {
    const a = await rect(100, 100, 100, 100);
    const b = await rect(600, 400, 100, 100);
    await ok("add_keyframes", {
      layerId: b,
      property: "position",
      keyframes: [
        { frame: 0, value: [600, 400] },
        { frame: 30, value: [700, 400] },
      ],
    });
    expect(await errorOf("align_layers", { layerIds: [a, b], edge: "top" })).toMatchObject({ code: "UNSUPPORTED" });
    const text = (await ok("add_text_layer", { text: "Hi" })).createdLayerId;
    expect(await errorOf("align_layers", { layerIds: [a, text], edge: "top" })).toEqual({
      code: "UNSUPPORTED",
      message: `Layer ${text} cannot be measured: layer ${text} is a text layer this editor cannot measure.`,
    });
  });
});

describe("distribute_layers", () => {
  it.each<["gaps" | "centers", number[]]>([
    ["gaps", [0, 100, 425, 625, 950, 1000]],
    ["centers", [0, 100, 412.5, 612.5, 950, 1000]],
  ])("spaces layers evenly by %s", async (spacing, edges) => {
    const ids = [await rect(50, 250, 100, 100), await rect(900, 250, 200, 100), await rect(975, 250, 50, 100)];
    const data = boxes(await ok("distribute_layers", { layerIds: ids, axis: "horizontal", spacing }));
    expect(ids.flatMap((id) => [data[id].left, data[id].right])).toEqual(edges);
  });
});

describe("group_layers and ungroup_layer", () => {
  it("groups layers without moving them, moves them together and ungroups them in place", async () => {
    const a = await rect(100, 100, 100, 50);
    const b = await rect(400, 300, 60, 60);
    const grouped = await ok("group_layers", { layerIds: [a, b], name: "Pair" });
    const group = grouped.createdLayerId;
    expect(grouped.layers.map((l: any) => [l.id, l.parentId])).toEqual([
      [group, null],
      [a, group],
      [b, group],
    ]);
    expect(boxes(await ok("align_layers", { layerIds: [a], edge: "left", relativeTo: "selection" }))[a]).toEqual({
      left: 50,
      top: 75,
      right: 150,
      bottom: 125,
    });

    await ok("update_layer", { layerId: group, position: [10, 20] });
    const ungrouped = await ok("ungroup_layer", { layerId: group });
    expect(ungrouped.layers.map((l: any) => l.parentId)).toEqual([null, null]);
    expect(core.layerSummaries().map((l) => l.id)).not.toContain(group);
    const moved = boxes(await ok("align_layers", { layerIds: [a, b], edge: "top" }));
    expect(moved[a]).toEqual({ left: 60, top: 95, right: 160, bottom: 145 });

    const other = await rect(0, 0, 10, 10);
    const rig = (await ok("add_null_layer", {})).createdLayerId;
    await ok("update_layer", { layerId: other, parentId: rig });
    expect(await errorOf("group_layers", { layerIds: [a, other] })).toMatchObject({ code: "CONFLICT" });
    await ok("update_layer", { layerId: rig, rotation: 10 });
    expect(await errorOf("ungroup_layer", { layerId: rig })).toMatchObject({ code: "UNSUPPORTED" });
    expect(await errorOf("ungroup_layer", { layerId: a })).toMatchObject({ code: "CONFLICT" });
  });
});

describe("measured bounds", () => {
  it("follows the outline of rotated ellipses rather than their rotated box", async () => {
    const circle = (await ok("add_shape_layer", { shape: "ellipse", size: [140, 140], position: [300, 100] }))
      .createdLayerId;
    await ok("update_layer", { layerId: circle, rotation: 30 });
    const box = boxes(await ok("align_layers", { layerIds: [circle], edge: "top" }))[circle];
    expect(box.right - box.left).toBeCloseTo(140, 0);
    expect(box.top).toBeCloseTo(0, 0);
  });
});
