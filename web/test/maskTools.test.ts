import { beforeEach, describe, expect, it } from "vitest";
import { EditorCore } from "../src/editor/core";
import { openToolSession, type ToolSession } from "./toolSession";

let core: EditorCore;
let ok: ToolSession["ok"];
let errorOf: ToolSession["errorOf"];

const flags = () => core.document!.animation.layers.map((l) => [l.ln, l.tt ?? 0, l.td ?? 0]);

beforeEach(async () => {
  ({ core, ok, errorOf } = await openToolSession());
});

describe("masks", () => {
  it("adds, changes and removes masks with ids", async () => {
    const id = (await ok("add_shape_layer", { shape: "rectangle" })).createdLayerId;
    const first = await ok("add_layer_mask", {
      layerId: id,
      shape: "ellipse",
      position: [0, 0],
      size: [100, 100],
      feather: 4,
    });
    expect(first.masks).toEqual([
      {
        id: first.createdMaskId,
        name: "Mask 1",
        mode: "add",
        inverted: false,
        feather: 4,
        expansion: 0,
        opacity: 100,
        nodeCount: 4,
      },
    ]);
    expect(core.document!.animation.layers[0].hasMask).toBe(true);
    const second = await ok("add_layer_mask", {
      layerId: id,
      shape: "path",
      nodes: [{ point: [0, 0] }, { point: [10, 0] }, { point: [5, 9] }],
      mode: "subtract",
    });
    expect(second.masks[1]).toMatchObject({ mode: "subtract", nodeCount: 3 });
    const changed = await ok("update_layer_mask", {
      maskId: first.createdMaskId,
      inverted: true,
      shape: "rectangle",
      position: [0, 0],
      size: [40, 40],
      cornerRadius: 5,
    });
    expect(changed.masks[0]).toMatchObject({ inverted: true, nodeCount: 8 });
    expect((await ok("get_layer_detail", { layerId: id })).masks.map((m: any) => m.id)).toEqual([
      first.createdMaskId,
      second.createdMaskId,
    ]);

    expect(await errorOf("add_layer_mask", { layerId: id, shape: "ellipse", size: [1, 1] })).toEqual({
      code: "INVALID_INPUT",
      message: "position and size are required for an ellipse mask.",
    });
    expect(await errorOf("update_layer_mask", { maskId: first.createdMaskId, size: [1, 1] })).toMatchObject({
      code: "INVALID_INPUT",
    });
    await ok("remove_layer_mask", { maskId: first.createdMaskId });
    await ok("remove_layer_mask", { maskId: second.createdMaskId });
    expect(core.document!.animation.layers[0]).not.toHaveProperty("hasMask");
    expect(await errorOf("remove_layer_mask", { maskId: first.createdMaskId })).toMatchObject({ code: "NOT_FOUND" });
  });
});

describe("mask edges", () => {
  it("keeps feather and expansion apart, as Lottie does", async () => {
    const layerId = (await ok("add_shape_layer", { shape: "rectangle" })).createdLayerId;
    const maskId = (
      await ok("add_layer_mask", { layerId, shape: "ellipse", position: [0, 0], size: [100, 100], feather: 6 })
    ).createdMaskId;
    const mask = () => core.document!.animation.layers.find((l) => l.ln === layerId)!.masksProperties[0];
    expect(mask().f).toEqual({ a: 0, k: [6, 6] });
    expect(mask().x).toEqual({ a: 0, k: 0 });
    const answer = await ok("update_layer_mask", { maskId, expansion: -3 });
    expect(answer.masks[0]).toMatchObject({ feather: 6, expansion: -3 });
    expect(mask().f.k).toEqual([6, 6]);
    await ok("update_layer_mask", { maskId, feather: 0, frame: 0 });
    await ok("update_layer_mask", { maskId, feather: 20, expansion: 8, frame: 12 });
    expect(mask().f.k.map((k: any) => [k.t, k.s])).toEqual([
      [0, [0, 0]],
      [12, [20, 20]],
    ]);
    expect(mask().x.k.map((k: any) => [k.t, k.s])).toEqual([[12, [8]]]);
    expect(await errorOf("update_layer_mask", { maskId, feather: 2 })).toMatchObject({
      code: "CONFLICT",
      message: expect.stringContaining("feather"),
    });
  });
});

describe("mask keyframes", () => {
  it("grows a mask's outline between keyframes and keyframes its opacity", async () => {
    const layerId = (await ok("add_shape_layer", { shape: "rectangle" })).createdLayerId;
    const mask = (await ok("add_layer_mask", { layerId, shape: "rectangle", position: [0, 0], size: [2, 200] }))
      .createdMaskId;
    await ok("update_layer_mask", {
      maskId: mask,
      shape: "rectangle",
      position: [0, 0],
      size: [2, 200],
      frame: 0,
      easing: "easeInOut",
    });
    const answer = await ok("update_layer_mask", {
      maskId: mask,
      shape: "rectangle",
      position: [0, 0],
      size: [600, 200],
      opacity: 80,
      frame: 14,
    });
    expect(answer.masks[0]).toMatchObject({ id: mask, nodeCount: "animated", opacity: "animated" });
    const m = core.document!.animation.layers.find((l) => l.ln === layerId)!.masksProperties[0];
    expect(m.pt.k.map((k: any) => [k.t, Math.max(...k.s[0].v.map((v: number[]) => v[0]))])).toEqual([
      [0, 1],
      [14, 300],
    ]);
    expect(m.o).toMatchObject({ a: 1, k: [{ t: 14, s: [80] }] });
    expect(
      await errorOf("update_layer_mask", { maskId: mask, shape: "rectangle", position: [0, 0], size: [10, 10] }),
    ).toMatchObject({
      code: "CONFLICT",
      message: `The outline of mask ${mask} has keyframes; give frame to set a keyframe.`,
    });
    expect(
      await errorOf("update_layer_mask", {
        maskId: mask,
        shape: "path",
        nodes: [{ point: [0, 0] }, { point: [9, 0] }, { point: [0, 9] }],
        frame: 20,
      }),
    ).toMatchObject({
      code: "CONFLICT",
      message: expect.stringContaining("keeps its node count"),
    });
    expect(await errorOf("update_layer_mask", { maskId: mask, opacity: 10, frame: 900 })).toMatchObject({
      code: "INVALID_INPUT",
    });
  });
});

describe("track mattes", () => {
  it("moves the matte above its layer, replaces and removes it", async () => {
    const target = (await ok("add_shape_layer", { shape: "rectangle" })).createdLayerId;
    const other = (await ok("add_null_layer", {})).createdLayerId;
    const matte = (await ok("add_shape_layer", { shape: "ellipse" })).createdLayerId;
    const second = (await ok("add_text_layer", { text: "M" })).createdLayerId;
    // Stack, top first: second, matte, other, target.
    const set = await ok("set_track_matte", { layerId: target, matteLayerId: matte, mode: "luma" });
    expect(set.order).toEqual([second, other, matte, target]);
    expect(set.mattes).toEqual([{ layerId: target, matteLayerId: matte, mode: "luma" }]);
    expect(flags()).toEqual([
      [second, 0, 0],
      [other, 0, 0],
      [matte, 0, 1],
      [target, 3, 0],
    ]);
    expect(await errorOf("set_track_matte", { layerId: other, matteLayerId: matte })).toMatchObject({
      code: "CONFLICT",
    });

    await ok("set_track_matte", { layerId: target, matteLayerId: second });
    expect(flags()).toEqual([
      [other, 0, 0],
      [matte, 0, 0],
      [second, 0, 1],
      [target, 1, 0],
    ]);
    await ok("set_track_matte", { layerId: target, matteLayerId: null });
    expect(flags().every(([, tt, td]) => tt === 0 && td === 0)).toBe(true);
    expect(await errorOf("set_track_matte", { layerId: target, matteLayerId: null })).toMatchObject({
      code: "CONFLICT",
    });
  });

  it("keeps pairs whole when layers around them are deleted, duplicated, moved, split or pasted", async () => {
    const target = (await ok("add_shape_layer", { shape: "rectangle" })).createdLayerId;
    const matte = (await ok("add_shape_layer", { shape: "ellipse" })).createdLayerId;
    const top = (await ok("add_null_layer", {})).createdLayerId;
    await ok("set_track_matte", { layerId: target, matteLayerId: matte });

    const copy = (await ok("duplicate_layer", { layerId: target })).createdLayerId;
    expect(flags()).toEqual([
      [top, 0, 0],
      [copy, 0, 0],
      [matte, 0, 1],
      [target, 1, 0],
    ]);
    expect(await errorOf("reorder_layer", { layerId: target, placement: "front" })).toMatchObject({ code: "CONFLICT" });
    expect(await errorOf("reorder_layer", { layerId: copy, placement: "backward" })).toEqual({
      code: "CONFLICT",
      message: `Moving ${copy} there would split a track matte from its layer.`,
    });
    expect(await errorOf("split_layer", { layerId: target, frame: 10 })).toMatchObject({ code: "CONFLICT" });

    await ok("copy_layers", { layerIds: [matte] });
    const lone = (await ok("paste_layers")).createdLayerIds[0];
    expect(flags()[0]).toEqual([lone, 0, 0]);
    await ok("copy_layers", { layerIds: [matte, target] });
    const pair = (await ok("paste_layers")).createdLayerIds;
    expect(flags().slice(0, 2)).toEqual([
      [pair[0], 0, 1],
      [pair[1], 1, 0],
    ]);

    await ok("delete_layers", { layerIds: [matte] });
    expect(core.document!.animation.layers.find((l) => l.ln === target)!.tt).toBeUndefined();
  });
});
