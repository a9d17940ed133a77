import { describe, expect, it } from "vitest";
import { openToolSession } from "./toolSession";

/** Every id in the animation: layers, shape items (groups included), effects and masks. */
function allIds(animation: any): string[] {
  const ids: string[] = [];
  const shapes = (items: any[] | undefined) => {
    for (const item of items ?? []) {
      ids.push(item.ln);
      if (item.ty === "gr") shapes(item.it);
    }
  };
  const layers = (list: any[]) => {
    for (const layer of list) {
      ids.push(layer.ln);
      shapes(layer.shapes);
      for (const e of layer.ef ?? []) ids.push(e.ln);
      for (const m of layer.masksProperties ?? []) ids.push(m.ln);
    }
  };
  layers(animation.layers);
  for (const asset of animation.assets ?? []) if (asset.layers) layers(asset.layers);
  return ids;
}

describe("ids", () => {
  it("are never handed out twice within a document, across delete, undo, redo and reopening", async () => {
    const { core, ok } = await openToolSession();
    const handedOut = new Set<string>();
    const note = () => allIds(core.document!.animation).forEach((id) => handedOut.add(id));

    await ok("add_shape_layer", { shape: "ellipse", name: "A" });
    note();
    const b = (await ok("add_shape_layer", { shape: "rectangle", name: "B" })).createdLayerId;
    note();
    await ok("delete_layers", { layerIds: [b] });
    const before = new Set(handedOut);
    const c = (await ok("add_shape_layer", { shape: "star", name: "C" })).createdLayerId;
    expect(c).not.toBe(b);
    const cIds = allIds({ layers: core.document!.animation.layers.filter((l: any) => l.ln === c) });
    for (const id of cIds) expect(before.has(id), `${id} was handed out before`).toBe(false);
    note();

    // Undo past the add: the next add must still not reuse C's ids.
    await ok("edit_history", { action: "undo" });
    const d = (await ok("add_null_layer", { name: "D" })).createdLayerId;
    expect(handedOut.has(d)).toBe(false);
    note();

    // Reopened from the store, the document keeps counting where it was.
    const projectId = core.openProject!.id;
    await ok("close_project");
    await ok("open_project", { projectId });
    const e = (await ok("add_shape_layer", { shape: "polygon", name: "E" })).createdLayerId;
    const eIds = allIds({ layers: core.document!.animation.layers.filter((l: any) => l.ln === e) });
    for (const id of eIds) expect(handedOut.has(id), `${id} was handed out before`).toBe(false);
    expect(new Set(allIds(core.document!.animation)).size).toBe(allIds(core.document!.animation).length);
  });

  it("continue above the highest id an imported file already holds", async () => {
    const { core, ok } = await openToolSession();
    await ok("import_animation", {
      lottie: {
        v: "5.12.0",
        fr: 30,
        ip: 0,
        op: 60,
        w: 100,
        h: 100,
        layers: [
          { ty: 3, ln: "L7", ip: 0, op: 60, ks: {} },
          { ty: 3, ip: 0, op: 60, ks: {} },
          { ty: 3, ln: "L7", ip: 0, op: 60, ks: {} },
        ],
      },
    });
    expect(core.document!.animation.layers.map((l) => l.ln)).toEqual(["L7", "L8", "L9"]);
  });

  it("give an added copy that kept its source's ids new ones, and keep the ids of layers that only moved", async () => {
    const { core, ok } = await openToolSession();
    const a = (await ok("add_shape_layer", { shape: "ellipse", name: "A" })).createdLayerId;
    const b = (await ok("add_shape_layer", { shape: "rectangle", name: "B" })).createdLayerId;
    const idsOf = (layer: any) => allIds({ layers: [layer] });
    const original = idsOf(core.document!.animation.layers.find((l) => l.ln === a));
    core.change("Copy keeping ids", (draft) => {
      draft.animation.layers.push(JSON.parse(JSON.stringify(draft.animation.layers.find((l) => l.ln === a))));
    });
    const layers = core.document!.animation.layers;
    expect(idsOf(layers.find((l) => l.ln === a))).toEqual(original);
    const copy = idsOf(layers[layers.length - 1]);
    for (const id of copy) expect(original).not.toContain(id);

    await ok("precompose_layers", { layerIds: [a, b], name: "Both" });
    const precomp = core.document!.animation.assets!.find((asset) => Array.isArray(asset.layers))!;
    expect((precomp.layers as any[]).map((l) => l.ln)).toEqual([b, a]);
    expect(new Set(allIds(core.document!.animation)).size).toBe(allIds(core.document!.animation).length);
  });
});
