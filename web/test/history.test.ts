import { describe, expect, it } from "vitest";
import { UndoHistory } from "../src/editor/history";
import { freshIdMarks, missingIds } from "../src/editor/ids";
import { openToolSession } from "./toolSession";

/** A picture of `chars` base64 characters behind a valid one-pixel PNG header. */
const PIXEL_PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const bigPicture = (chars: number) => {
  const body = PIXEL_PNG.replace(/=+$/, "");
  return body + "A".repeat(Math.ceil((chars - body.length) / 4) * 4 + ((4 - (body.length % 4)) % 4));
};

describe("undo history", () => {
  it("steps back and forth through a mixed session exactly, precomps included", async () => {
    const { core, ok } = await openToolSession();
    const versions = [JSON.stringify(core.document)];
    const step = async (name: string, input: unknown) => {
      await ok(name, input);
      versions.push(JSON.stringify(core.document));
      // The edit's own id check saw only what changed; a full check finds nothing to give.
      expect(missingIds(core.document!.animation, freshIdMarks())).toEqual([]);
    };
    const a = (await ok("add_shape_layer", { shape: "ellipse", name: "A" })).createdLayerId;
    versions.push(JSON.stringify(core.document));
    await step("add_text_layer", { text: "Hello" });
    await step("add_keyframes", {
      layerId: a,
      property: "position",
      keyframes: [
        { frame: 0, value: [100, 100] },
        { frame: 20, value: [500, 300] },
      ],
    });
    await step("update_layer", { layerId: a, name: "Ball", opacity: 50 });
    await step("add_image_layer", { data: PIXEL_PNG, mimeType: "image/png" });
    await step("reorder_layer", { layerId: a, placement: "front" });
    await step("duplicate_layer", { layerId: a });
    const layers = core.layerSummaries().map((l) => l.id);
    await step("precompose_layers", { layerIds: layers.slice(0, 2), name: "Group" });
    const precomp = core.layerSummaries()[0].id;
    await ok("enter_precomp", { layerId: precomp });
    const inner = core.layerSummaries()[0].id;
    await step("update_layer", { layerId: inner, rotation: 45 });
    await ok("exit_precomp", {});
    await step("delete_layers", { layerIds: [core.layerSummaries().at(-1)!.id] });
    await step("update_animation", { name: "Renamed", outFrame: 120 });

    for (let i = versions.length - 2; i >= 0; i--) {
      await ok("edit_history", { action: "undo" });
      expect(JSON.stringify(core.document), `undo to ${i}`).toBe(versions[i]);
    }
    for (let i = 1; i < versions.length; i++) {
      await ok("edit_history", { action: "redo" });
      expect(JSON.stringify(core.document), `redo to ${i}`).toBe(versions[i]);
    }
  });

  it("shares what an edit did not change, so a big picture is held once and a rename costs little", async () => {
    const { core, ok } = await openToolSession();
    await ok("add_image_layer", { data: bigPicture(2_000_000), mimeType: "image/png" });
    const layerId = core.layerSummaries()[0].id;
    const picture = core.document!.animation.assets![0];
    const historyBefore = core.historyBytes;
    await ok("update_layer", { layerId, name: "Photo" });
    expect(core.document!.animation.assets![0]).toBe(picture);
    expect(core.historyBytes - historyBefore).toBeLessThan(1_000);
    await ok("edit_history", { action: "undo" });
    expect(core.document!.animation.assets![0]).toBe(picture);
    await ok("edit_history", { action: "redo" });
    expect(core.document!.animation.assets![0]).toBe(picture);
    expect(core.document!.animation.layers[0].nm).toBe("Photo");
  });

  it("keeps the open document frozen, so nothing outside an edit can reach into a step", async () => {
    const { core, ok } = await openToolSession();
    await ok("add_null_layer", { name: "N" });
    expect(() => {
      (core.document!.animation.layers[0] as any).nm = "changed behind the history";
    }).toThrow(TypeError);
  });

  it("is let go when the project closes", async () => {
    const { core, ok } = await openToolSession();
    await ok("add_image_layer", { data: bigPicture(100_000), mimeType: "image/png" });
    expect(core.historyBytes).toBeGreaterThan(100_000);
    await ok("close_project");
    expect(core.historyBytes).toBe(0);
    expect(core.historyEntries()).toEqual([]);
  });

  it("drops its oldest steps past the step limit or the byte limit", () => {
    const history = new UndoHistory<{ v: number }>({ steps: 3, bytes: 10_000 });
    history.start("Open");
    const patch = (value: unknown) => [{ op: "replace" as const, path: ["v"], value }];
    for (let i = 1; i <= 4; i++) history.record(`Edit ${i}`, patch(i), patch(i - 1));
    expect(history.entries().map((e) => e.label)).toEqual(["Edit 2", "Edit 3", "Edit 4"]);
    // The oldest step kept cannot be undone past.
    expect(history.travel({ v: 4 }, -10)).toEqual({ state: { v: 2 }, moved: 2 });

    history.record("Big", patch("x".repeat(20_000)), patch(2));
    expect(history.entries().map((e) => e.label)).toEqual(["Big"]);
    expect(history.size).toBe(0);
    expect(history.canUndo).toBe(false);
  });
});
