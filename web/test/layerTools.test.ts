import { beforeEach, describe, expect, it } from "vitest";
import { EditorCore } from "../src/editor/core";
import { openToolSession, type ToolSession } from "./toolSession";

let call: ToolSession["call"];
let core: EditorCore;
let ok: ToolSession["ok"];
let errorOf: ToolSession["errorOf"];

const order = () => core.layerSummaries().map((l) => l.id);

beforeEach(async () => {
  ({ core, call, ok, errorOf } = await openToolSession({ width: 400, height: 200 }));
});

describe("layer tools", () => {
  it("adds layers on top with fresh ids and undoes them one step at a time", async () => {
    const a = await ok("add_shape_layer", { shape: "rectangle", size: [100, 50], fill: "#FF000080", cornerRadius: 8 });
    const b = await ok("add_null_layer", { name: "Rig" });
    const c = await ok("add_text_layer", { text: "Hi\nthere", color: "#00FF00" });
    expect(order()).toEqual([c.createdLayerId, b.createdLayerId, a.createdLayerId]);
    expect(new Set(order()).size).toBe(3);
    expect(a.layers[0]).toMatchObject({ type: "shape", name: "Rectangle", inFrame: 0, outFrame: 90, parentId: null });
    expect(a.shapes).toEqual([
      {
        id: expect.any(String),
        type: "group",
        name: "Rectangle group",
        items: [
          { id: expect.any(String), type: "rectangle", name: "Rectangle", size: [100, 50] },
          { id: expect.any(String), type: "fill", name: "Fill", color: "#FF0000" },
        ],
      },
    ]);
    const detail = await ok("get_layer_detail", { layerId: c.createdLayerId });
    expect(detail.text).toEqual({
      text: "Hi\rthere",
      fontSize: 72,
      fontFamily: "DMSans-Regular",
      color: "#00FF00",
      justify: "center",
    });
    expect(detail.transform.position).toEqual({ animated: false, value: [200, 100] });
    expect(core.document!.animation.fonts).toEqual({
      list: [
        {
          fName: "DMSans-Regular",
          fFamily: "DM Sans",
          fStyle: "Regular",
          ascent: 75,
          fPath: expect.stringMatching(/^data:font\/ttf;base64,/),
          origin: 3,
        },
      ],
    });

    await ok("edit_history", { action: "undo" });
    expect(order()).toEqual([b.createdLayerId, a.createdLayerId]);
    await ok("edit_history", { action: "undo", steps: 5 });
    expect(order()).toEqual([]);
  });

  it("keys transform properties, replacing a keyframe at the same frame and keeping time order", async () => {
    const { createdLayerId: id } = await ok("add_shape_layer", { shape: "ellipse" });
    await ok("set_transform_keyframe", { layerId: id, property: "position", frame: 30, value: [300, 100] });
    await ok("set_transform_keyframe", {
      layerId: id,
      property: "position",
      frame: 0,
      value: [100, 100],
      easing: "easeOut",
    });
    const last = await ok("set_transform_keyframe", {
      layerId: id,
      property: "position",
      frame: 30,
      value: [350, 120],
      easing: "hold",
    });
    expect(last.position).toEqual({
      animated: true,
      keyframes: [
        { frame: 0, value: [100, 100], easing: "easeOut" },
        { frame: 30, value: [350, 120], easing: "hold" },
      ],
    });
    const lottie = core.document!.animation.layers[0].ks.p;
    expect(lottie.a).toBe(1);
    expect(lottie.k[0]).toEqual({
      t: 0,
      s: [100, 100, 0],
      o: { x: [0, 0, 0], y: [0, 0, 0] },
      i: { x: [0.58, 0.58, 0.58], y: [1, 1, 1] },
    });

    expect(await errorOf("update_layer", { layerId: id, position: [1, 2] })).toEqual({
      code: "CONFLICT",
      message: `position of ${id} has keyframes; change it with set_transform_keyframe.`,
    });
    expect(
      await errorOf("set_transform_keyframe", { layerId: id, property: "rotation", frame: 0, value: [1, 2] }),
    ).toEqual({
      code: "INVALID_INPUT",
      message: "value must be a number for rotation.",
    });
    expect(
      await errorOf("set_transform_keyframe", { layerId: id, property: "scale", frame: 0, value: 50 }),
    ).toMatchObject({ code: "INVALID_INPUT" });
    expect(
      await errorOf("set_transform_keyframe", { layerId: id, property: "opacity", frame: 0, value: 101 }),
    ).toMatchObject({ code: "INVALID_INPUT" });
  });

  it("parents layers, refusing loops and unknown parents without changing anything", async () => {
    const { createdLayerId: child } = await ok("add_shape_layer", { shape: "ellipse" });
    const { createdLayerId: parent } = await ok("add_null_layer", {});
    await ok("update_layer", { layerId: child, parentId: parent, rotation: 15 });
    expect(core.layerSummaries().find((l) => l.id === child)?.parentId).toBe(parent);
    const before = core.historyPosition;
    expect(await errorOf("update_layer", { layerId: parent, parentId: child })).toMatchObject({ code: "CONFLICT" });
    expect(await errorOf("update_layer", { layerId: parent, parentId: parent })).toMatchObject({ code: "CONFLICT" });
    expect(await errorOf("update_layer", { layerId: child, name: "x", parentId: "L99" })).toEqual({
      code: "NOT_FOUND",
      message: "No layer has the id L99.",
    });
    expect(core.historyPosition).toBe(before);
    expect(core.layerSummaries().find((l) => l.id === child)?.name).toBe("Ellipse");

    // Deleting the parent frees the child; deleting with one unknown id deletes nothing.
    expect(await errorOf("delete_layers", { layerIds: [child, "L99"] })).toMatchObject({ code: "NOT_FOUND" });
    expect(order()).toEqual([parent, child]);
    await ok("delete_layers", { layerIds: [parent] });
    expect(core.layerSummaries()).toMatchObject([{ id: child, parentId: null }]);
  });

  it("duplicates a layer above the original with new ids for it and its shapes", async () => {
    const { createdLayerId: id } = await ok("add_shape_layer", { shape: "star", stroke: "#000000" });
    const copy = await ok("duplicate_layer", { layerId: id });
    expect(order()).toEqual([copy.createdLayerId, id]);
    expect(copy.layers[0].name).toBe("Star copy");
    const ids = JSON.stringify(core.document!.animation).match(/"ln":"[^"]+"/g)!;
    expect(new Set(ids).size).toBe(ids.length);
  });

  it.each<[string, number, string[] | string]>([
    ["front", 2, ["c", "a", "b"]],
    ["back", 0, ["b", "c", "a"]],
    ["forward", 1, ["b", "a", "c"]],
    ["backward", 1, ["a", "c", "b"]],
    ["forward", 0, "CONFLICT"],
    ["backward", 2, "CONFLICT"],
  ])("reorders %s from position %i", async (placement, from, expected) => {
    const made = [];
    for (let i = 0; i < 3; i++) made.unshift((await ok("add_null_layer", {})).createdLayerId);
    const names = Object.fromEntries(made.map((id, i) => [id, "abc"[i]]));
    const reply = await call("reorder_layer", { layerId: made[from], placement });
    if (typeof expected === "string") expect(reply).toMatchObject({ ok: false, error: { code: expected } });
    else expect(order().map((id) => names[id])).toEqual(expected);
  });

  it("locks layers against changes, hides them as an undo step and selects them", async () => {
    const { createdLayerId: id } = await ok("add_shape_layer", { shape: "ellipse" });
    await ok("set_layer_switches", { layerIds: [id], locked: true });
    expect(await errorOf("update_layer", { layerId: id, opacity: 10 })).toEqual({
      code: "CONFLICT",
      message: `Layer ${id} is locked. Unlock it with set_layer_switches first.`,
    });
    expect(await errorOf("set_layer_switches", { layerIds: [id], hidden: true })).toMatchObject({ code: "CONFLICT" });
    const unlocked = await ok("set_layer_switches", { layerIds: [id], locked: false });
    expect(unlocked.layers[0]).toMatchObject({ locked: false, hidden: false });
    const hidden = await ok("set_layer_switches", { layerIds: [id], hidden: true });
    expect(hidden.layers[0].hidden).toBe(true);
    await ok("edit_history", { action: "undo" });
    expect(core.layerSummaries()[0].hidden).toBe(false);

    expect(await ok("select_layers", { layerIds: [id] })).toEqual({ selection: [id] });
    expect(await ok("select_layers", { layerIds: [id], mode: "remove" })).toEqual({ selection: [] });
    expect(await errorOf("select_layers", { layerIds: ["L99"] })).toMatchObject({ code: "NOT_FOUND" });
  });

  it("sets layer timing within a valid range", async () => {
    const { createdLayerId: id } = await ok("add_null_layer", { inFrame: 10, outFrame: 50 });
    expect(await errorOf("set_layer_timing", { layerId: id, inFrame: 60 })).toEqual({
      code: "INVALID_INPUT",
      message: "outFrame (50) must be after inFrame (60).",
    });
    const done = await ok("set_layer_timing", { layerId: id, outFrame: 80, timeOffset: 5 });
    expect(done.layers[0]).toMatchObject({ inFrame: 10, outFrame: 80 });
    expect(core.document!.animation.layers[0].st).toBe(5);
  });
});

describe("set_layer_parent", () => {
  it("keeps a layer in place under parents that only move, and refuses to guess under rotating ones", async () => {
    const rig = (await ok("add_null_layer", { position: [100, 50] })).createdLayerId;
    await ok("update_layer", { layerId: rig, anchor: [10, 10] });
    const dot = (await ok("add_shape_layer", { shape: "ellipse", position: [300, 300] })).createdLayerId;
    await ok("set_transform_keyframe", { layerId: dot, property: "position", frame: 10, value: [400, 300] });
    const parented = await ok("set_layer_parent", { layerId: dot, parentId: rig });
    expect(parented.layers[0].parentId).toBe(rig);
    expect(parented.position.keyframes.map((k: any) => k.value)).toEqual([[310, 260]]);
    const back = await ok("set_layer_parent", { layerId: dot, parentId: null });
    expect(back.position.keyframes.map((k: any) => k.value)).toEqual([[400, 300]]);

    await ok("update_layer", { layerId: rig, rotation: 45 });
    expect(await errorOf("set_layer_parent", { layerId: dot, parentId: rig })).toMatchObject({ code: "UNSUPPORTED" });
    const loose = await ok("set_layer_parent", { layerId: dot, parentId: rig, keepPosition: false });
    expect(loose.position.keyframes.map((k: any) => k.value)).toEqual([[400, 300]]);
    expect(await errorOf("set_layer_parent", { layerId: rig, parentId: dot, keepPosition: false })).toMatchObject({
      code: "CONFLICT",
    });
  });
});
