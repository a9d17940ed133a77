import { beforeEach, describe, expect, it } from "vitest";
import { EditorCore } from "../src/editor/core";
import { createToolkit } from "../src/toolkit/tools";
import { openToolSession, signedOutCloud, type ToolSession } from "./toolSession";

let core: EditorCore;
let ok: ToolSession["ok"];
let errorOf: ToolSession["errorOf"];
const ids = () => core.layerSummaries().map((l) => l.id);

beforeEach(async () => {
  ({ core, ok, errorOf } = await openToolSession({ width: 800, height: 400 }));
});

describe("precomps", () => {
  it("precomposes layers in place, edits inside, and expands them back", async () => {
    const a = (await ok("add_shape_layer", { shape: "ellipse", inFrame: 10, outFrame: 50 })).createdLayerId;
    const b = (await ok("add_shape_layer", { shape: "rectangle" })).createdLayerId;
    const top = (await ok("add_null_layer", {})).createdLayerId;
    expect(await errorOf("precompose_layers", { layerIds: [b, "L99"] })).toMatchObject({ code: "NOT_FOUND" });
    const made = await ok("precompose_layers", { layerIds: [a, b], name: "Pair" });
    expect(ids()).toEqual([top, made.createdLayerId]);
    expect(made.layers[1]).toMatchObject({ type: "precomp", name: "Pair", inFrame: 0, outFrame: 90 });
    const refId = core.document!.animation.layers.find((l) => l.ln === made.createdLayerId)!.refId;
    expect(core.document!.animation.assets).toEqual([expect.objectContaining({ id: refId, nm: "Pair" })]);

    // The composition has one id in every answer: the one enter_precomp opens.
    const inside = await ok("enter_precomp", { layerId: made.compositionId });
    expect(inside.activeComposition).toMatchObject({
      id: made.compositionId,
      name: "Pair",
      width: 800,
      height: 400,
      path: [made.createdLayerId],
    });
    expect(ids()).toEqual([b, a]);
    const added = (await ok("add_shape_layer", { shape: "star" })).createdLayerId;
    expect((await ok("get_editor_state")).layers.map((l: any) => l.id)).toEqual([added, b, a]);
    expect(core.document!.animation.layers.map((l) => l.ln)).toEqual([top, made.createdLayerId]);
    await ok("exit_precomp");
    expect(await errorOf("exit_precomp", {})).toEqual({
      code: "CONFLICT",
      message: "The editor is already at the top level.",
    });

    await ok("set_precomp_time", { layerId: made.createdLayerId, startOffset: 5 });
    expect(await errorOf("expand_precomp", { layerId: made.createdLayerId })).toMatchObject({ code: "UNSUPPORTED" });
    await ok("set_precomp_time", { layerId: made.createdLayerId, startOffset: 0, speed: 1 });
    await ok("set_layer_timing", { layerId: made.createdLayerId, inFrame: 20 });
    const expanded = await ok("expand_precomp", { layerId: made.createdLayerId });
    expect(expanded.layers.map((l: any) => [l.id, l.inFrame, l.outFrame])).toEqual([
      [top, 0, 90],
      [added, 20, 90],
      [b, 20, 90],
      [a, 20, 50],
    ]);
    expect(core.document!.animation.assets).toEqual([]);
  });

  it("refuses to cut parent links and leaves a precomp that undo removes", async () => {
    const child = (await ok("add_shape_layer", { shape: "ellipse" })).createdLayerId;
    const rig = (await ok("add_null_layer", {})).createdLayerId;
    await ok("update_layer", { layerId: child, parentId: rig });
    expect(await errorOf("precompose_layers", { layerIds: [child] })).toMatchObject({ code: "CONFLICT" });
    const made = await ok("precompose_layers", { layerIds: [child, rig] });
    await ok("enter_precomp", { layerId: made.createdLayerId });
    expect(core.layerSummaries().find((l) => l.id === child)?.parentId).toBe(rig);
    await ok("edit_history", { action: "undo" });
    // The precomp is gone, so the editor is back at the top level.
    expect((await ok("get_editor_state")).activeComposition).toMatchObject({ id: "root", path: [] });
    expect(ids()).toEqual([rig, child]);
  });
});

describe("preview inside a precomp", () => {
  it("captures the entered precomp alone, in the frames its keyframes use", async () => {
    const rendered: Array<{ animation: any; frame: number }> = [];
    core.stage = {
      renderFrame: async (animation, frame) => (
        rendered.push({ animation: JSON.parse(JSON.stringify(animation)), frame }),
        { canvas: { width: 400, height: 200 } as any }
      ),
    };
    const a = (await ok("add_shape_layer", { shape: "ellipse" })).createdLayerId;
    const made = await ok("precompose_layers", { layerIds: [a] });
    await ok("set_precomp_time", { layerId: made.createdLayerId, startOffset: 30 });
    await ok("update_layer", { layerId: made.createdLayerId, position: [700, 100], scale: [50, 50] });
    await ok("enter_precomp", { layerId: made.createdLayerId });
    await ok("add_keyframes", {
      layerId: a,
      property: "opacity",
      keyframes: [
        { frame: 0, value: 0 },
        { frame: 20, value: 100 },
      ],
    });
    const toolkit = createToolkit(
      { core, loadSkillDocument: async () => "", cloud: signedOutCloud },
      () => () => "data:image/png;base64,AAAA",
    );
    const capture = (frame: number) =>
      toolkit.execute("preview", { action: "capture", frame }, new AbortController().signal);
    expect(await capture(0)).toMatchObject({ ok: true, data: { frame: 0 } });
    expect(await capture(20)).toMatchObject({ ok: true, data: { frame: 20 } });
    expect(await toolkit.execute("preview", { action: "seek", frame: 5 }, new AbortController().signal)).toEqual({
      ok: true,
      data: { currentFrame: 5 },
    });
    expect((await ok("get_editor_state")).currentFrame).toBe(5);

    const root = core.document!.animation;
    const precomp = root.layers.find((l) => l.ln === made.createdLayerId)!;
    // The player draws only the precomp, untransformed, at its size, its frame 0 at root frame 30.
    expect(rendered.map((r) => r.frame)).toEqual([30, 50]);
    for (const { animation } of rendered) {
      expect(animation).toMatchObject({ w: 800, h: 400, ip: root.ip, op: root.op, assets: root.assets });
      expect(animation.layers).toEqual([
        expect.objectContaining({
          ty: 0,
          refId: precomp.refId,
          st: 30,
          w: 800,
          h: 400,
          ip: root.ip,
          op: root.op,
          ks: expect.objectContaining({ s: { a: 0, k: [100, 100, 100] } }),
        }),
      ]);
    }
    // At the top level the capture is the animation itself.
    await ok("exit_precomp");
    await capture(12);
    expect(rendered[2]).toEqual({ animation: JSON.parse(JSON.stringify(core.document!.animation)), frame: 12 });
  });
});

describe("animation settings inside a precomp", () => {
  it("changes the whole animation's settings", async () => {
    const a = (await ok("add_shape_layer", { shape: "ellipse" })).createdLayerId;
    const made = await ok("precompose_layers", { layerIds: [a] });
    await ok("enter_precomp", { layerId: made.createdLayerId });
    expect((await ok("update_animation", { width: 640, outFrame: 120 })).animation).toMatchObject({
      width: 640,
      outFrame: 120,
    });
    expect(core.document!.animation).toMatchObject({ w: 640, op: 120 });
    expect((await ok("get_editor_state")).activeComposition).toMatchObject({
      id: made.createdLayerId,
      width: 800,
      outFrame: 120,
    });
  });
});
