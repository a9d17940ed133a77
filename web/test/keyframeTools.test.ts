import { beforeEach, describe, expect, it } from "vitest";
import { EditorCore } from "../src/editor/core";
import { openToolSession, type ToolSession } from "./toolSession";

let core: EditorCore;
let ok: ToolSession["ok"];
let errorOf: ToolSession["errorOf"];
let id: string;

const frames = (property: string) =>
  core.document!.animation.layers.find((l) => l.ln === id)!.ks[property].k.map((k: any) => k.t);

beforeEach(async () => {
  ({ core, ok, errorOf } = await openToolSession());
  id = (await ok("add_shape_layer", { shape: "ellipse" })).createdLayerId;
  await ok("add_keyframes", {
    layerId: id,
    property: "position",
    keyframes: [
      { frame: 20, value: [500, 300] },
      { frame: 0, value: [100, 300], easing: "easeOut" },
      { frame: 40, value: [500, 500] },
    ],
  });
});

describe("keyframe tools", () => {
  it("answers the keyframes it set, not the property's whole list", async () => {
    const answer = await ok("add_keyframes", {
      layerId: id,
      property: "opacity",
      keyframes: [
        { frame: 30, value: 0 },
        { frame: 10, value: 50, easing: "hold" },
      ],
    });
    expect(answer).toEqual({
      layerId: id,
      property: "opacity",
      keyframes: [
        { frame: 10, value: 50, easing: "hold" },
        { frame: 30, value: 0, easing: "easeInOut" },
      ],
      keyframeCount: 2,
      historyIndex: core.historyPosition,
    });
    const more = await ok("add_keyframes", { layerId: id, property: "opacity", keyframes: [{ frame: 20, value: 80 }] });
    expect(more).toMatchObject({ keyframes: [{ frame: 20, value: 80 }], keyframeCount: 3 });
  });

  it("adds several keyframes in time order as one undo step", async () => {
    expect(frames("p")).toEqual([0, 20, 40]);
    await ok("edit_history", { action: "undo" });
    expect(core.document!.animation.layers[0].ks.p.a).toBe(0);
    expect(
      await errorOf("add_keyframes", {
        layerId: id,
        property: "opacity",
        keyframes: [
          { frame: 1, value: 5 },
          { frame: 1, value: 6 },
        ],
      }),
    ).toEqual({
      code: "INVALID_INPUT",
      message: "keyframes lists frame 1 twice.",
    });
    expect(
      await errorOf("add_keyframes", { layerId: id, property: "opacity", keyframes: [{ frame: 1, value: [5, 5] }] }),
    ).toEqual({
      code: "INVALID_INPUT",
      message: "keyframes[0].value must be a number for opacity.",
    });
  });

  it("moves keyframes and refuses collisions and negative frames", async () => {
    await ok("move_keyframes", { layerId: id, offset: 5, property: "position", frames: [40] });
    expect(frames("p")).toEqual([0, 20, 45]);
    expect(await errorOf("move_keyframes", { layerId: id, offset: 20, frames: [0] })).toEqual({
      code: "CONFLICT",
      message: `position of ${id} already has a keyframe at frame 20.`,
    });
    expect(await errorOf("move_keyframes", { layerId: id, offset: -1 })).toMatchObject({ code: "CONFLICT" });
    await ok("move_keyframes", { layerId: id, offset: 10 });
    expect(frames("p")).toEqual([10, 30, 55]);
    expect(await errorOf("move_keyframes", { layerId: id, offset: 1, property: "scale" })).toMatchObject({
      code: "CONFLICT",
    });
  });

  it("eases chosen keyframes and reads the easing back", async () => {
    const eased = await ok("ease_keyframes", { layerId: id, property: "position", easing: "hold", frames: [20] });
    expect(eased.position.keyframes.map((k: any) => k.easing)).toEqual(["easeOut", "hold", "easeInOut"]);
    const all = await ok("ease_keyframes", { layerId: id, property: "position", easing: "linear" });
    expect(all.position.keyframes.map((k: any) => k.easing)).toEqual(["linear", "linear", "linear"]);
    expect(
      await errorOf("ease_keyframes", { layerId: id, property: "position", easing: "linear", frames: [3] }),
    ).toEqual({
      code: "NOT_FOUND",
      message: `position of ${id} has no keyframe at frame 3.`,
    });
  });

  it("removes keyframes, leaving the last value static when none remain", async () => {
    await ok("remove_keyframes", { layerId: id, property: "position", frames: [0, 20] });
    expect(frames("p")).toEqual([40]);
    const gone = await ok("remove_keyframes", { layerId: id, property: "position", frames: [40] });
    expect(gone.position).toEqual({ animated: false, value: [500, 500] });
    expect(await errorOf("remove_keyframes", { layerId: id, property: "position", frames: [40] })).toMatchObject({
      code: "CONFLICT",
    });
  });
});

describe("clipboard tools", () => {
  it("cuts and pastes layers with new ids, keeping parent links among them", async () => {
    const rig = (await ok("add_null_layer", {})).createdLayerId;
    await ok("update_layer", { layerId: id, parentId: rig });
    const other = (await ok("add_shape_layer", { shape: "rectangle" })).createdLayerId;
    await ok("update_layer", { layerId: other, parentId: rig });
    expect(await errorOf("paste_layers", {})).toMatchObject({ code: "CONFLICT" });

    await ok("cut_layers", { layerIds: [id, rig] });
    expect(core.layerSummaries()).toMatchObject([{ id: other, parentId: null }]);
    const pasted = await ok("paste_layers");
    expect(pasted.createdLayerIds).toHaveLength(2);
    const [newRig, newDot] = pasted.layers;
    expect(newRig.type).toBe("null");
    expect(newDot).toMatchObject({ type: "shape", parentId: newRig.id });
    const again = await ok("paste_layers");
    expect(new Set([...pasted.createdLayerIds, ...again.createdLayerIds]).size).toBe(4);
    await ok("copy_layers", { layerIds: [other] });
    expect((await ok("paste_layers")).layers[0]).toMatchObject({ type: "shape", parentId: null });
  });
});

describe("curves, keyframe copy and ranges", () => {
  it("sets a custom curve on a keyframe that has a next one", async () => {
    const done = await ok("set_keyframe_curve", {
      layerId: id,
      property: "position",
      frame: 0,
      outHandle: [0.2, 0],
      inHandle: [0, 1],
    });
    expect(done.position.keyframes[0]).toMatchObject({
      easing: "custom",
      curve: { outHandle: [0.2, 0], inHandle: [0, 1] },
    });
    expect(core.document!.animation.layers[0].ks.p.k[0].o).toEqual({ x: [0.2, 0.2, 0.2], y: [0, 0, 0] });
    expect(
      await errorOf("set_keyframe_curve", {
        layerId: id,
        property: "position",
        frame: 40,
        outHandle: [0.2, 0],
        inHandle: [0, 1],
      }),
    ).toMatchObject({ code: "CONFLICT" });
    expect(
      await errorOf("set_keyframe_curve", {
        layerId: id,
        property: "position",
        frame: 0,
        outHandle: [1.5, 0],
        inHandle: [0, 1],
      }),
    ).toEqual({
      code: "INVALID_INPUT",
      message: "outHandle[0] must be from 0 to 1.",
    });
  });

  it("pastes copied keyframes at another frame and onto another layer", async () => {
    expect(await errorOf("paste_keyframes", { layerId: id, frame: 0 })).toMatchObject({ code: "CONFLICT" });
    await ok("copy_keyframes", { layerId: id, property: "position", frames: [20, 40] });
    const other = (await ok("add_null_layer", {})).createdLayerId;
    const pasted = await ok("paste_keyframes", { layerId: other, frame: 50 });
    expect(pasted.position.keyframes).toEqual([
      { frame: 50, value: [500, 300], easing: "easeInOut" },
      { frame: 70, value: [500, 500], easing: "easeInOut" },
    ]);
    expect(
      (await ok("paste_keyframes", { layerId: other, frame: 0, property: "anchor" })).anchor.keyframes.map(
        (k: any) => k.frame,
      ),
    ).toEqual([0, 20]);
    expect(await errorOf("paste_keyframes", { layerId: other, frame: 0, property: "opacity" })).toEqual({
      code: "CONFLICT",
      message: "Keyframes of position cannot be pasted onto opacity.",
    });
  });

  it("removes the keyframes of a frame range across layers", async () => {
    const other = (await ok("add_null_layer", {})).createdLayerId;
    await ok("add_keyframes", {
      layerId: other,
      property: "opacity",
      keyframes: [
        { frame: 10, value: 0 },
        { frame: 30, value: 100 },
      ],
    });
    const done = await ok("remove_timeline_keyframes", { startFrame: 15, endFrame: 40 });
    expect(done.removedKeyframes).toBe(3);
    expect(frames("p")).toEqual([0]);
    expect(core.document!.animation.layers[0].ks.o.k.map((k: any) => k.t)).toEqual([10]);
    expect(await errorOf("remove_timeline_keyframes", { startFrame: 15, endFrame: 40 })).toMatchObject({
      code: "CONFLICT",
    });
    expect(await errorOf("remove_timeline_keyframes", { startFrame: 5, endFrame: 4 })).toMatchObject({
      code: "INVALID_INPUT",
    });
  });
});

describe("keyframes outside the composition", () => {
  // The animation runs from frame 0 to 90; a key past it would never show yet set the value everywhere.
  it.each<[string, Record<string, unknown>, string, string]>([
    [
      "set_transform_keyframe",
      { property: "opacity", frame: 5000, value: 50 },
      "INVALID_INPUT",
      "frame 5000 is outside",
    ],
    [
      "add_keyframes",
      {
        property: "opacity",
        keyframes: [
          { frame: 10, value: 0 },
          { frame: 91, value: 100 },
        ],
      },
      "INVALID_INPUT",
      "keyframes[1].frame 91 is outside",
    ],
    ["move_keyframes", { offset: 60, property: "position" }, "CONFLICT", "would put it at frame 100, outside"],
    ["paste_keyframes", { frame: 60 }, "CONFLICT", "A pasted keyframe would land at frame 100, outside"],
  ])("%s refuses them and changes nothing", async (tool, input, code, start) => {
    await ok("copy_keyframes", { layerId: id, property: "position" });
    const before = JSON.stringify(core.document);
    const error = await errorOf(tool, { layerId: id, ...input });
    expect(error?.code).toBe(code);
    expect(error?.message).toContain(start);
    expect(error?.message).toContain("runs from frame 0 to frame 90");
    expect(JSON.stringify(core.document)).toBe(before);
  });

  it("takes keys on the composition's first and out frames, and measures a precomp in its own frames", async () => {
    await ok("set_transform_keyframe", { layerId: id, property: "opacity", frame: 0, value: 0 });
    await ok("set_transform_keyframe", { layerId: id, property: "opacity", frame: 90, value: 100 });
    const text = (await ok("add_text_layer", { text: "Hi" })).createdLayerId;
    expect((await errorOf("set_text_keyframe", { layerId: text, frame: 120, text: "Late" }))?.code).toBe(
      "INVALID_INPUT",
    );
    // A precomp starting at frame 30 runs from -30 to 60 in its own frames.
    const made = await ok("precompose_layers", { layerIds: [id] });
    await ok("set_precomp_time", { layerId: made.createdLayerId, startOffset: 30 });
    await ok("enter_precomp", { layerId: made.createdLayerId });
    const inner = core.activeAnimation!;
    expect([inner.ip, inner.op]).toEqual([-30, 60]);
    expect(
      (await errorOf("set_transform_keyframe", { layerId: id, property: "rotation", frame: 70, value: 5 }))?.message,
    ).toContain("runs from frame -30 to frame 60");
    await ok("set_transform_keyframe", { layerId: id, property: "rotation", frame: 60, value: 5 });
  });
});

describe("motion path tangents", () => {
  it("bends a position path through spatial handles, kept as Lottie's to and ti", async () => {
    const ball = (await ok("add_shape_layer", { shape: "ellipse" })).createdLayerId;
    const answer = await ok("add_keyframes", {
      layerId: ball,
      property: "position",
      keyframes: [
        { frame: 0, value: [200, 540], outTangent: [150, -250] },
        { frame: 30, value: [880, 540], inTangent: [-150, -250], easing: "easeOut" },
      ],
    });
    expect(answer.keyframes).toEqual([
      { frame: 0, value: [200, 540], easing: "easeInOut", inTangent: [0, 0], outTangent: [150, -250] },
      { frame: 30, value: [880, 540], easing: "easeOut", inTangent: [-150, -250], outTangent: [0, 0] },
    ]);
    const keys = () => core.document!.animation.layers.find((l) => l.ln === ball)!.ks.p.k;
    expect(keys()[0]).toMatchObject({
      t: 0,
      to: [150, -250, 0],
      ti: [-150, -250, 0],
      o: { x: [0.42], y: [0] },
      i: { x: [0.58], y: [1] },
    });

    // A new value for a key keeps its handles; a third key's in handle goes on the key before it.
    await ok("set_transform_keyframe", {
      layerId: ball,
      property: "position",
      frame: 0,
      value: [220, 540],
      easing: "linear",
    });
    expect(keys()[0]).toMatchObject({ s: [220, 540, 0], to: [150, -250, 0], o: { x: [0] } });
    await ok("set_transform_keyframe", {
      layerId: ball,
      property: "position",
      frame: 60,
      value: [880, 200],
      inTangent: [0, 100],
    });
    expect(keys().map((k: any) => k.ti)).toEqual([[-150, -250, 0], [0, 100, 0], undefined]);
    await ok("ease_keyframes", { layerId: ball, property: "position", easing: "easeIn", frames: [30] });
    expect(keys()[1].o).toEqual({ x: [0.42], y: [0] });
    const detail = await ok("get_layer_detail", { layerId: ball });
    expect(detail.transform.position.keyframes[2]).toMatchObject({ frame: 60, inTangent: [0, 100] });
  });

  it.each([
    ["an in handle on the first key", { property: "position", frame: 0, value: [0, 0], inTangent: [5, 5] }, "CONFLICT"],
    [
      "handles on another property",
      { property: "scale", frame: 10, value: [50, 50], outTangent: [5, 5] },
      "INVALID_INPUT",
    ],
  ])("refuses %s", async (_, input, code) => {
    expect(await errorOf("set_transform_keyframe", { layerId: id, ...input })).toMatchObject({ code });
    const { property, ...keyframe } = input;
    expect(await errorOf("add_keyframes", { layerId: id, property, keyframes: [keyframe] })).toMatchObject({ code });
    expect(core.document!.animation.layers[0].ks.p.k.every((k: any) => !k.to)).toBe(true);
  });

  it("pastes position keys with handles onto another property without the handles", async () => {
    await ok("set_transform_keyframe", {
      layerId: id,
      property: "position",
      frame: 20,
      value: [500, 300],
      outTangent: [40, 40],
    });
    await ok("copy_keyframes", { layerId: id, property: "position" });
    await ok("paste_keyframes", { layerId: id, frame: 0, property: "anchor" });
    const anchor = core.document!.animation.layers[0].ks.a.k;
    expect(anchor.some((k: any) => "to" in k || "ti" in k)).toBe(false);
    expect(anchor[1].o.x).toHaveLength(3);
  });
});

describe("a layer shifted in time", () => {
  // The layer's start time is 10: its own keyframes count from the composition's frame 10.
  async function shiftedLayer() {
    const layerId = (await ok("add_shape_layer", { shape: "rectangle", stroke: "#000000" })).createdLayerId;
    await ok("set_layer_timing", { layerId, timeOffset: 10 });
    return { layerId, layer: () => core.document!.animation.layers.find((l) => l.ln === layerId)! };
  }

  // Each keyframing tool at composition frame 30 writes its key at the layer's own time 20.
  const cases: Array<[string, (ids: { layerId: string; layer: () => any }) => Promise<unknown>]> = [
    [
      "set_transform_keyframe",
      async ({ layerId, layer }) => {
        await ok("set_transform_keyframe", { layerId, property: "opacity", frame: 30, value: 40 });
        return layer().ks.o.k.map((k: any) => k.t);
      },
    ],
    [
      "add_keyframes",
      async ({ layerId, layer }) => {
        await ok("add_keyframes", { layerId, property: "position", keyframes: [{ frame: 30, value: [1, 2] }] });
        return layer().ks.p.k.map((k: any) => k.t);
      },
    ],
    [
      "set_shape_paint",
      async ({ layer }) => {
        const stroke = layer().shapes[0].it.find((i: any) => i.ty === "st").ln;
        await ok("set_shape_paint", { shapeId: stroke, width: 9, frame: 30 });
        return layer()
          .shapes[0].it.find((i: any) => i.ty === "st")
          .w.k.map((k: any) => k.t);
      },
    ],
    [
      "update_layer_mask",
      async ({ layerId, layer }) => {
        const maskId = (await ok("add_layer_mask", { layerId, shape: "ellipse", position: [0, 0], size: [10, 10] }))
          .createdMaskId;
        await ok("update_layer_mask", { maskId, opacity: 50, frame: 30 });
        return layer().masksProperties[0].o.k.map((k: any) => k.t);
      },
    ],
    [
      "update_shape_effect",
      async ({ layerId, layer }) => {
        const trim = (await ok("add_shape_effect", { layerId, effect: "trimPaths" })).createdShapeId;
        const answer = await ok("update_shape_effect", { shapeId: trim, end: 0, frame: 30 });
        expect(answer.effect.end.keyframes[0].frame).toBe(30);
        return layer()
          .shapes.find((i: any) => i.ln === trim)
          .e.k.map((k: any) => k.t);
      },
    ],
    [
      "set_shape_geometry",
      async ({ layer }) => {
        const rect = layer().shapes[0].it[0].ln;
        await ok("set_shape_geometry", { shapeId: rect, size: [9, 9], frame: 30 });
        return layer().shapes[0].it[0].s.k.map((k: any) => k.t);
      },
    ],
    [
      "update_path_nodes",
      async ({ layer }) => {
        const rect = layer().shapes[0].it[0].ln;
        await ok("convert_shape_to_path", { shapeId: rect });
        const nodes = (await ok("get_path_nodes", { shapeId: rect })).nodes;
        const answer = await ok("update_path_nodes", { shapeId: rect, nodes, frame: 30 });
        expect(answer.keyframes[0].frame).toBe(30);
        return layer().shapes[0].it[0].ks.k.map((k: any) => k.t);
      },
    ],
    [
      "update_layer_effect",
      async ({ layerId, layer }) => {
        const blur = (await ok("add_layer_effect", { layerId, effect: "blur" })).createdEffectId;
        await ok("update_layer_effect", { effectId: blur, blurriness: 0, frame: 30 });
        return layer().ef[0].ef[0].v.k.map((k: any) => k.t);
      },
    ],
  ];

  it.each(cases)("%s keys at the frame the agent names", async (_, keyAt30) => {
    expect(await keyAt30(await shiftedLayer())).toEqual([20]);
  });

  it("reads, moves, eases, copies and removes keys in composition frames", async () => {
    const { layerId, layer } = await shiftedLayer();
    const set = await ok("add_keyframes", {
      layerId,
      property: "rotation",
      keyframes: [
        { frame: 10, value: 0 },
        { frame: 30, value: 90 },
      ],
    });
    expect(set.keyframes.map((k: any) => k.frame)).toEqual([10, 30]);
    expect(layer().ks.r.k.map((k: any) => k.t)).toEqual([0, 20]);
    const detail = await ok("get_layer_detail", { layerId });
    expect(detail.transform.rotation.keyframes.map((k: any) => k.frame)).toEqual([10, 30]);

    await ok("ease_keyframes", { layerId, property: "rotation", easing: "hold", frames: [30] });
    expect(layer().ks.r.k.map((k: any) => k.h ?? 0)).toEqual([0, 1]);
    await ok("set_keyframe_curve", {
      layerId,
      property: "rotation",
      frame: 10,
      outHandle: [0.3, 0],
      inHandle: [0.2, 1],
    });
    await ok("move_keyframes", { layerId, property: "rotation", frames: [30], offset: 5 });
    expect(layer().ks.r.k.map((k: any) => k.t)).toEqual([0, 25]);
    expect(await ok("copy_keyframes", { layerId, property: "rotation" })).toMatchObject({ copied: [10, 35] });
    await ok("paste_keyframes", { layerId, property: "opacity", frame: 40 });
    expect(layer().ks.o.k.map((k: any) => k.t)).toEqual([30, 55]);
    await ok("remove_keyframes", { layerId, property: "rotation", frames: [35] });
    expect(layer().ks.r.k.map((k: any) => k.t)).toEqual([0]);
    expect(await errorOf("remove_keyframes", { layerId, property: "rotation", frames: [0] })).toMatchObject({
      code: "NOT_FOUND",
      message: expect.stringContaining("frame 0"),
    });
    await ok("remove_timeline_keyframes", { startFrame: 40, endFrame: 40, layerIds: [layerId] });
    expect(layer().ks.o.k.map((k: any) => k.t)).toEqual([55]);
  });
});
