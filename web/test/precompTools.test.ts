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
    expect(core.document!.animation.assets).toEqual([expect.objectContaining({ id: made.compositionId, nm: "Pair" })]);

    const inside = await ok("enter_precomp", { layerId: made.createdLayerId });
    expect(inside.activeComposition).toMatchObject({ id: made.createdLayerId, name: "Pair", width: 800, height: 400, path: [made.createdLayerId] });
    expect(ids()).toEqual([b, a]);
    const added = (await ok("add_shape_layer", { shape: "star" })).createdLayerId;
    expect((await ok("get_editor_state")).layers.map((l: any) => l.id)).toEqual([added, b, a]);
    expect(core.document!.animation.layers.map((l) => l.ln)).toEqual([top, made.createdLayerId]);
    await ok("exit_precomp");
    expect(await errorOf("exit_precomp", {})).toEqual({ code: "CONFLICT", message: "The editor is already at the top level." });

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
  it("captures the whole animation, not the entered precomp", async () => {
    const rendered: unknown[] = [];
    core.stage = { renderFrame: async (animation) => (rendered.push(JSON.parse(JSON.stringify(animation))), { canvas: { width: 800, height: 400 } as any }) };
    const a = (await ok("add_shape_layer", { shape: "ellipse" })).createdLayerId;
    const made = await ok("precompose_layers", { layerIds: [a] });
    await ok("enter_precomp", { layerId: made.createdLayerId });
    const toolkit = createToolkit({ core, loadSkillDocument: async () => "", cloud: signedOutCloud }, () => () => "data:image/png;base64,AAAA");
    const reply = await toolkit.execute("preview", { action: "capture" }, new AbortController().signal);
    expect(reply.ok).toBe(true);
    expect(rendered).toEqual([core.document!.animation]);
    expect((rendered[0] as any).layers.map((l: any) => l.ln)).toEqual([made.createdLayerId]);
  });
});

describe("animation settings inside a precomp", () => {
  it("changes the whole animation's settings", async () => {
    const a = (await ok("add_shape_layer", { shape: "ellipse" })).createdLayerId;
    const made = await ok("precompose_layers", { layerIds: [a] });
    await ok("enter_precomp", { layerId: made.createdLayerId });
    expect((await ok("update_animation", { width: 640, outFrame: 120 })).animation).toMatchObject({ width: 640, outFrame: 120 });
    expect(core.document!.animation).toMatchObject({ w: 640, op: 120 });
    expect((await ok("get_editor_state")).activeComposition).toMatchObject({ id: made.createdLayerId, width: 800, outFrame: 120 });
  });
});
