import { beforeEach, describe, expect, it } from "vitest";
import { EditorCore } from "../src/editor/core";
import { openToolSession, type ToolSession } from "./toolSession";

let core: EditorCore;
let ok: ToolSession["ok"];
let errorOf: ToolSession["errorOf"];

const layer = (id: string) => core.document!.animation.layers.find((l) => l.ln === id)!;

beforeEach(async () => {
  ({ core, ok, errorOf } = await openToolSession());
});

describe("shape tools", () => {
  it("recolours a fill, adds and removes a stroke on a group", async () => {
    const made = await ok("add_shape_layer", { shape: "rectangle", fill: "#112233" });
    const group = made.shapes[0];
    const fillId = group.items.find((i: any) => i.type === "fill").id;
    const colored = await ok("set_shape_paint", { shapeId: fillId, color: "#FF336680" });
    expect(colored.shapes[0].items.find((i: any) => i.type === "fill").color).toBe("#FF3366");
    const fill = layer(made.createdLayerId).shapes[0].it.find((i: any) => i.ty === "fl");
    expect(fill.o.k).toBe(50);

    const stroked = await ok("set_shape_paint", { shapeId: group.id, paint: "stroke", color: "#000000", width: 6 });
    expect(stroked.shapes[0].items.map((i: any) => i.type)).toEqual(["rectangle", "stroke", "fill"]);
    expect(layer(made.createdLayerId).shapes[0].it.at(-1).ty).toBe("tr");
    const strokeId = stroked.shapes[0].items[1].id;
    expect(
      (await ok("set_shape_paint", { shapeId: strokeId, remove: true })).shapes[0].items.map((i: any) => i.type),
    ).toEqual(["rectangle", "fill"]);

    expect(await errorOf("set_shape_paint", { shapeId: group.id, color: "#000000" })).toEqual({
      code: "INVALID_INPUT",
      message: "paint is required when shapeId is a group.",
    });
    expect(await errorOf("set_shape_paint", { shapeId: fillId, width: 3 })).toEqual({
      code: "INVALID_INPUT",
      message: "width only applies to a stroke.",
    });
    expect(await errorOf("set_shape_paint", { shapeId: group.items[0].id, color: "#000000" })).toMatchObject({
      code: "CONFLICT",
    });
    expect(await errorOf("set_shape_paint", { shapeId: "S99", color: "#000000" })).toEqual({
      code: "NOT_FOUND",
      message: "No shape item has the id S99.",
    });
  });

  it("changes geometry that applies to the shape and refuses what does not", async () => {
    const rect = (await ok("add_shape_layer", { shape: "rectangle" })).shapes[0].items[0].id;
    const star = (await ok("add_shape_layer", { shape: "polygon" })).shapes[0].items[0].id;
    const done = await ok("set_shape_geometry", { shapeId: rect, size: [300, 100], cornerRadius: 12 });
    expect(done.shapes[0].items[0].size).toEqual([300, 100]);
    expect(await errorOf("set_shape_geometry", { shapeId: rect, points: 6 })).toEqual({
      code: "INVALID_INPUT",
      message: `points does not apply to shape ${rect}.`,
    });
    expect(await errorOf("set_shape_geometry", { shapeId: star, innerRadius: 10 })).toMatchObject({
      code: "INVALID_INPUT",
    });
    await ok("set_shape_geometry", { shapeId: star, points: 8, outerRadius: 90 });
    const item = core.document!.animation.layers[0].shapes[0].it[0];
    expect([item.pt.k, item.or.k]).toEqual([8, 90]);
  });

  it("restyles text on every text keyframe", async () => {
    const id = (await ok("add_text_layer", { text: "Hello" })).createdLayerId;
    const styled = await ok("set_text_style", {
      layerId: id,
      text: "Bye\nnow",
      fontFamily: "Manrope",
      color: "#FFFFFF",
      justify: "left",
      tracking: 20,
    });
    expect(styled.text).toEqual({
      text: "Bye\rnow",
      fontSize: 72,
      fontFamily: "Manrope-Regular",
      color: "#FFFFFF",
      justify: "left",
      lineHeight: 86.4,
      tracking: 20,
    });
    expect((core.document!.animation.fonts as any).list.map((f: any) => f.fName)).toEqual([
      "DMSans-Regular",
      "Manrope-Regular",
    ]);
    const shape = (await ok("add_shape_layer", { shape: "ellipse" })).createdLayerId;
    expect(await errorOf("set_text_style", { layerId: shape, fontSize: 3 })).toEqual({
      code: "CONFLICT",
      message: `Layer ${shape} is not a text layer.`,
    });
  });

  it("splits a layer at a frame into two parts that together cover its range", async () => {
    const id = (await ok("add_shape_layer", { shape: "ellipse", inFrame: 10, outFrame: 80 })).createdLayerId;
    await ok("set_transform_keyframe", { layerId: id, property: "opacity", frame: 10, value: 0 });
    const split = await ok("split_layer", { layerId: id, frame: 40 });
    expect(split.layers).toMatchObject([
      { id: split.createdLayerId, inFrame: 40, outFrame: 80 },
      { id, inFrame: 10, outFrame: 40 },
    ]);
    expect(layer(split.createdLayerId).ks.o).toEqual(layer(id).ks.o);
    expect(await errorOf("split_layer", { layerId: id, frame: 40 })).toMatchObject({ code: "CONFLICT" });
  });

  it.each<[string, { rotation?: number; scale?: number[] }, number[]]>([
    ["plain", {}, [590, 490]],
    ["scaled", { scale: [200, 50] }, [640, 515]],
    ["rotated 90 degrees", { rotation: 90 }, [590, 590]],
  ])("moves the anchor of a %s layer without moving it on screen", async (_, transform, position) => {
    const id = (await ok("add_null_layer", { position: [540, 540] })).createdLayerId;
    if (Object.keys(transform).length) await ok("update_layer", { layerId: id, ...transform });
    const moved = await ok("set_layer_anchor", { layerId: id, anchor: [50, -50] });
    expect(moved.anchor).toEqual({ animated: false, value: [50, -50] });
    expect(moved.position.value.map((v: number) => Math.round(v * 1000) / 1000)).toEqual(position);
  });

  it("refuses to keep the position while rotation is animated, unless asked not to", async () => {
    const id = (await ok("add_null_layer", {})).createdLayerId;
    await ok("set_transform_keyframe", { layerId: id, property: "rotation", frame: 0, value: 0 });
    expect(await errorOf("set_layer_anchor", { layerId: id, anchor: [1, 1] })).toMatchObject({ code: "UNSUPPORTED" });
    const done = await ok("set_layer_anchor", { layerId: id, anchor: [1, 1], keepPosition: false });
    expect(done.position).toEqual({ animated: false, value: [540, 540] });
  });
});

describe("text keyframes and the timeline view", () => {
  it("changes text from a frame on, starting from the style in effect there", async () => {
    const id = (await ok("add_text_layer", { text: "3", fontSize: 40 })).createdLayerId;
    await ok("set_text_keyframe", { layerId: id, frame: 30, text: "2", color: "#FF0000" });
    const done = await ok("set_text_keyframe", { layerId: id, frame: 60, text: "1" });
    expect(done.textKeyframes).toEqual([
      { frame: 0, text: "3", fontSize: 40, color: "#111111" },
      { frame: 30, text: "2", fontSize: 40, color: "#FF0000" },
      { frame: 60, text: "1", fontSize: 40, color: "#FF0000" },
    ]);
    expect(await errorOf("set_text_style", { layerId: id, text: "x" })).toMatchObject({ code: "CONFLICT" });
    expect(
      (await ok("set_text_keyframe", { layerId: id, frame: 30, remove: true })).textKeyframes.map((k: any) => k.text),
    ).toEqual(["3", "1"]);
    expect(await errorOf("set_text_keyframe", { layerId: id, frame: 30, remove: true })).toMatchObject({
      code: "NOT_FOUND",
    });
  });

  it("narrows and resets the frames the timeline shows", async () => {
    expect(await ok("set_timeline_view", { startFrame: 20, endFrame: 50, frame: 30 })).toEqual({
      view: { startFrame: 20, endFrame: 50 },
      currentFrame: 30,
    });
    expect(await errorOf("set_timeline_view", { startFrame: 50 })).toEqual({
      code: "INVALID_INPUT",
      message: "endFrame (50) must be after startFrame (50).",
    });
    expect(await errorOf("set_timeline_view", { reset: true, endFrame: 3 })).toMatchObject({ code: "INVALID_INPUT" });
    expect((await ok("set_timeline_view", { reset: true })).view).toEqual({ startFrame: 0, endFrame: 89 });
  });
});

describe("paint keyframes", () => {
  it("keyframes a fill's colour and a stroke's width at frames", async () => {
    const made = await ok("add_shape_layer", { shape: "ellipse", fill: "#FF0000", stroke: "#000000" });
    const group = made.shapes[0].id;
    await ok("set_shape_paint", { shapeId: group, paint: "fill", color: "#FF0000", frame: 0, easing: "easeOut" });
    await ok("set_shape_paint", { shapeId: group, paint: "fill", color: "#0000FF80", frame: 20 });
    await ok("set_shape_paint", { shapeId: group, paint: "stroke", width: 8, frame: 10 });
    const items = core.document!.animation.layers[0].shapes[0].it;
    const fill = items.find((i: any) => i.ty === "fl");
    expect(fill.c.k.map((k: any) => [k.t, k.s])).toEqual([
      [0, [1, 0, 0, 1]],
      [20, [0, 0, 1, 1]],
    ]);
    expect(fill.o.k.map((k: any) => [k.t, k.s])).toEqual([[20, [50]]]);
    expect(items.find((i: any) => i.ty === "st").w).toMatchObject({ a: 1, k: [{ t: 10, s: [8] }] });
    expect(await errorOf("set_shape_paint", { shapeId: group, paint: "fill", color: "#00FF00" })).toMatchObject({
      code: "CONFLICT",
      message: expect.stringContaining("give frame"),
    });
    expect(
      await errorOf("set_shape_paint", { shapeId: group, paint: "fill", color: "#00FF00", frame: 91 }),
    ).toMatchObject({ code: "INVALID_INPUT" });
    expect(await errorOf("set_shape_paint", { shapeId: group, paint: "fill", remove: true, frame: 3 })).toMatchObject({
      code: "INVALID_INPUT",
    });
  });
});

describe("geometry keyframes", () => {
  it("grows a rectangle between keyframes and keys a star's radius", async () => {
    const made = await ok("add_shape_layer", { shape: "rectangle", size: [20, 20], fill: "#2F6BFF" });
    const rect = made.shapes[0].items[0].id;
    await ok("set_shape_geometry", { shapeId: rect, size: [20, 20], frame: 0, easing: "easeOut" });
    const answer = await ok("set_shape_geometry", { shapeId: rect, size: [300, 120], cornerRadius: 12, frame: 14 });
    expect(answer.shape).toMatchObject({
      id: rect,
      size: {
        keyframes: [
          { frame: 0, value: [20, 20] },
          { frame: 14, value: [300, 120] },
        ],
      },
      cornerRadius: { keyframes: [{ frame: 14, value: 12 }] },
      position: [0, 0],
    });
    const item = layer(made.createdLayerId).shapes[0].it[0];
    expect(item.s.k.map((k: any) => [k.t, k.s, k.o.x.length])).toEqual([
      [0, [20, 20], 2],
      [14, [300, 120], 2],
    ]);
    expect(await errorOf("set_shape_geometry", { shapeId: rect, size: [5, 5] })).toMatchObject({
      code: "CONFLICT",
      message: expect.stringContaining("give frame"),
    });
    // A static value beside the keyframes is still taken.
    await ok("set_shape_geometry", { shapeId: rect, position: [4, 4] });

    const star = (await ok("add_shape_layer", { shape: "star", size: [100, 100] })).shapes[0].items[0].id;
    await ok("set_shape_geometry", { shapeId: star, outerRadius: 20, innerRadius: 8, frame: 0 });
    await ok("set_shape_geometry", { shapeId: star, outerRadius: 60, innerRadius: 30, frame: 20 });
    const starItem = core.document!.animation.layers[0].shapes[0].it[0];
    expect(starItem.or.k.map((k: any) => [k.t, k.s])).toEqual([
      [0, [20]],
      [20, [60]],
    ]);
    expect(starItem.ir.k.map((k: any) => [k.t, k.s])).toEqual([
      [0, [8]],
      [20, [30]],
    ]);
  });

  it.each([
    [{ size: [1, 1], easing: "easeIn" }, "INVALID_INPUT", "easing needs frame"],
    [{ size: [1, 1], frame: 91 }, "INVALID_INPUT", "outside the composition"],
    [{ points: 5, frame: 3 }, "INVALID_INPUT", "does not apply"],
  ])("refuses %j on a rectangle", async (input, code, message) => {
    const rect = (await ok("add_shape_layer", { shape: "rectangle" })).shapes[0].items[0].id;
    expect(await errorOf("set_shape_geometry", { shapeId: rect, ...input })).toMatchObject({
      code,
      message: expect.stringContaining(message),
    });
    expect(layer(core.document!.animation.layers[0].ln!).shapes[0].it[0].s.a).toBe(0);
  });
});

describe("shape effects", () => {
  it("adds a modifier before the group transform, updates and removes it", async () => {
    const made = await ok("add_shape_layer", { shape: "ellipse", stroke: "#000000" });
    const group = made.shapes[0].id;
    const added = await ok("add_shape_effect", {
      layerId: made.createdLayerId,
      effect: "trimPaths",
      shapeId: group,
      end: 40,
    });
    expect(added.effect).toEqual({ id: added.createdShapeId, effect: "trimPaths", start: 0, end: 40, trimOffset: 0 });
    expect(core.document!.animation.layers[0].shapes[0].it.map((i: any) => i.ty)).toEqual(["el", "st", "tm", "tr"]);
    expect((await ok("update_shape_effect", { shapeId: added.createdShapeId, end: 75 })).effect.end).toBe(75);
    expect(await errorOf("update_shape_effect", { shapeId: added.createdShapeId, copies: 3 })).toEqual({
      code: "INVALID_INPUT",
      message: "copies does not apply to trimPaths.",
    });
    const repeater = await ok("add_shape_effect", {
      layerId: made.createdLayerId,
      effect: "repeater",
      copies: 5,
      stepRotation: 72,
      stepPosition: [0, 0],
    });
    expect(core.document!.animation.layers[0].shapes.map((i: any) => i.ty)).toEqual(["gr", "rp"]);
    expect(repeater.effect).toMatchObject({ copies: 5, stepRotation: 72, stepPosition: [0, 0] });
    await ok("remove_shape_effect", { shapeId: added.createdShapeId });
    expect(core.document!.animation.layers[0].shapes[0].it.map((i: any) => i.ty)).toEqual(["el", "st", "tr"]);
    expect(await errorOf("remove_shape_effect", { shapeId: group })).toEqual({
      code: "CONFLICT",
      message: `Shape ${group} is not a shape modifier.`,
    });
    const nullLayer = (await ok("add_null_layer", {})).createdLayerId;
    expect(await errorOf("add_shape_effect", { layerId: nullLayer, effect: "roundedCorners" })).toMatchObject({
      code: "CONFLICT",
    });
  });

  it("keyframes a modifier's settings at a frame, so a stroke draws on", async () => {
    const made = await ok("add_shape_layer", { shape: "ellipse", stroke: "#000000" });
    const trim = (await ok("add_shape_effect", { layerId: made.createdLayerId, effect: "trimPaths", end: 100 }))
      .createdShapeId;
    const before = core.historyPosition;
    await ok("update_shape_effect", { shapeId: trim, end: 0, frame: 0, easing: "easeOut" });
    const answer = await ok("update_shape_effect", { shapeId: trim, end: 100, frame: 30 });
    expect(answer.effect).toEqual({
      id: trim,
      effect: "trimPaths",
      start: 0,
      end: {
        keyframes: [
          { frame: 0, value: 0 },
          { frame: 30, value: 100 },
        ],
      },
      trimOffset: 0,
    });
    const item = core.document!.animation.layers[0].shapes.find((i: any) => i.ln === trim);
    expect(item.e.a).toBe(1);
    expect(item.e.k.map((k: any) => [k.t, k.s, k.o?.x])).toEqual([
      [0, [0], [0]],
      [30, [100], [0.42]],
    ]);
    expect(await errorOf("update_shape_effect", { shapeId: trim, end: 50 })).toEqual({
      code: "CONFLICT",
      message: `That setting of ${trim} has keyframes; give frame to set a keyframe.`,
    });
    expect(await errorOf("update_shape_effect", { shapeId: trim, end: 50, frame: 500 })).toMatchObject({
      code: "INVALID_INPUT",
      message: expect.stringMatching(/^frame 500 is outside the composition/),
    });
    expect(await errorOf("update_shape_effect", { shapeId: trim, end: 50, easing: "hold" })).toMatchObject({
      code: "INVALID_INPUT",
    });
    await ok("edit_history", { action: "undo", steps: core.historyPosition - before });
    expect(core.document!.animation.layers[0].shapes.find((i: any) => i.ln === trim).e).toEqual({ a: 0, k: 100 });
  });
});

describe("layer effects", () => {
  it("adds effects with ids, reads them back in Lottie's units, updates, disables and removes them", async () => {
    const id = (await ok("add_shape_layer", { shape: "rectangle" })).createdLayerId;
    const shadow = await ok("add_layer_effect", {
      layerId: id,
      effect: "dropShadow",
      shadowOpacity: 40,
      distance: 12,
      shadowColor: "#102030",
    });
    expect(shadow.effects).toEqual([
      {
        id: shadow.createdEffectId,
        effect: "dropShadow",
        name: "Drop Shadow",
        enabled: true,
        shadowColor: "#102030",
        shadowOpacity: 40,
        direction: 135,
        distance: 12,
        softness: 10,
      },
    ]);
    expect(core.document!.animation.layers[0].ef[0].ef[1].v.k).toBe(102);
    const blur = await ok("add_layer_effect", { layerId: id, effect: "blur", dimensions: "vertical" });
    expect(blur.effects.map((e: any) => e.effect)).toEqual(["dropShadow", "blur"]);
    expect(blur.effects[1]).toMatchObject({ blurriness: 10, dimensions: "vertical" });
    expect(new Set([id, shadow.createdEffectId, blur.createdEffectId]).size).toBe(3);

    expect(await errorOf("add_layer_effect", { layerId: id, effect: "blur", tintAmount: 3 })).toEqual({
      code: "INVALID_INPUT",
      message: "tintAmount does not apply to blur.",
    });
    const off = await ok("update_layer_effect", { effectId: shadow.createdEffectId, enabled: false, softness: 30 });
    expect(off.effects[0]).toMatchObject({ enabled: false, softness: 30 });
    expect((await ok("get_layer_detail", { layerId: id })).effects).toHaveLength(2);
    const removed = await ok("remove_layer_effect", { effectId: shadow.createdEffectId });
    expect(removed.effects.map((e: any) => e.id)).toEqual([blur.createdEffectId]);
    expect(core.document!.animation.layers[0].ef[0].ix).toBe(1);
    expect(await errorOf("remove_layer_effect", { effectId: shadow.createdEffectId })).toMatchObject({
      code: "NOT_FOUND",
    });
  });
});

describe("layer effect keyframes", () => {
  it("keyframes an effect's settings at frames, so a blur sharpens", async () => {
    const id = (await ok("add_shape_layer", { shape: "rectangle" })).createdLayerId;
    const blur = (await ok("add_layer_effect", { layerId: id, effect: "blur", blurriness: 40 })).createdEffectId;
    await ok("update_layer_effect", { effectId: blur, blurriness: 40, frame: 0, easing: "easeOut" });
    const answer = await ok("update_layer_effect", { effectId: blur, blurriness: 0, frame: 20 });
    expect(answer.effects[0]).toMatchObject({ id: blur, blurriness: "animated" });
    const slot = core.document!.animation.layers[0].ef[0].ef[0];
    expect(slot.v.k.map((k: any) => [k.t, k.s])).toEqual([
      [0, [40]],
      [20, [0]],
    ]);
    expect(await errorOf("update_layer_effect", { effectId: blur, blurriness: 5 })).toMatchObject({
      code: "CONFLICT",
      message: expect.stringContaining("give frame"),
    });
    expect(await errorOf("update_layer_effect", { effectId: blur, frame: 5 })).toMatchObject({ code: "INVALID_INPUT" });
  });
});

describe("set_layer_gradient", () => {
  it("replaces a group's solid fill with a gradient keeping its id and adds alpha stops only when needed", async () => {
    const made = await ok("add_shape_layer", { shape: "rectangle", size: [200, 100], position: [300, 300] });
    const fillId = made.shapes[0].items[1].id;
    const done = await ok("set_layer_gradient", {
      layerId: made.createdLayerId,
      stops: [
        { offset: 0, color: "#000000" },
        { offset: 1, color: "#FFFFFF" },
      ],
    });
    expect(done.shapes[0].items[1]).toEqual({
      id: fillId,
      type: "gradientFill",
      name: "Gradient Fill",
      gradient: "linear",
    });
    const gf = core.document!.animation.layers[0].shapes[0].it[1];
    expect(gf).toMatchObject({
      s: { k: [-100, 0] },
      e: { k: [100, 0] },
      t: 1,
      g: { p: 2, k: { k: [0, 0, 0, 0, 1, 1, 1, 1] } },
    });
    await ok("set_layer_gradient", {
      layerId: made.createdLayerId,
      kind: "radial",
      stops: [
        { offset: 0, color: "#FF0000FF" },
        { offset: 1, color: "#FF000000" },
      ],
    });
    const radial = core.document!.animation.layers[0].shapes[0].it[1];
    expect(radial.t).toBe(2);
    expect(radial.g.k.k).toEqual([0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0]);
    expect(
      await errorOf("set_layer_gradient", {
        layerId: made.createdLayerId,
        stops: [
          { offset: 1, color: "#000000" },
          { offset: 0, color: "#FFFFFF" },
        ],
      }),
    ).toMatchObject({
      code: "INVALID_INPUT",
    });
  });
});
