import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { EditorCore } from "../src/editor/core";
import { MemoryProjectStore } from "../src/editor/projectStore";
import { createToolkit } from "../src/toolkit/tools";
import type { EditorReply } from "../src/toolkit/types";
import { signedOutCloud } from "./toolSession";

const skillsDir = new URL("../public/skills/", import.meta.url);
const example = JSON.parse(readFileSync(new URL("../public/examples/blue-dot.json", import.meta.url), "utf8"));

function editor() {
  const store = new MemoryProjectStore();
  const core = new EditorCore(store);
  const toolkit = createToolkit(
    { core, loadSkillDocument: async (path) => readFileSync(new URL(path, skillsDir), "utf8"), cloud: signedOutCloud },
    // Stand-in encoder: the size ladder has its own tests; here only the reply shape matters.
    () => (size, mimeType) => `data:${mimeType};base64,${"A".repeat(size.width)}`,
  );
  const call = async (name: string, input: unknown = {}): Promise<any> => {
    const reply: EditorReply = await toolkit.execute(name, input, new AbortController().signal);
    return reply;
  };
  return { core, store, toolkit, call };
}

const data = (reply: EditorReply): any => {
  if (!reply.ok) throw new Error(`${reply.error.code}: ${reply.error.message}`);
  return reply.data;
};

describe("editor tools", () => {
  it("reads every skill document and refuses a reference of another skill", async () => {
    const { call } = editor();
    const main = data(await call("get_motion_design_skill", { skill: "kinetrope-motion-design" }));
    expect(main.markdown).toContain("# Kinetrope motion design");
    // The server's instructions send agents here first, often with no arguments.
    expect(data(await call("get_motion_design_skill", {}))).toEqual(main);
    expect(data(await call("get_motion_design_skill", { reference: "recipes" })).markdown).toContain("# Recipes");
    expect(main.references).toEqual(["direction", "timing", "recipes", "review"]);
    for (const reference of main.references) {
      const doc = data(await call("get_motion_design_skill", { skill: "kinetrope-motion-design", reference }));
      expect(doc.markdown.length).toBeGreaterThan(500);
    }
    for (const skill of ["kinetrope-playful-animation", "kinetrope-pseudo-3d"]) {
      expect(data(await call("get_motion_design_skill", { skill })).markdown).toMatch(/^# /);
    }
    expect(await call("get_motion_design_skill", { skill: "kinetrope-pseudo-3d", reference: "timing" })).toEqual({
      ok: false,
      error: { code: "INVALID_INPUT", message: 'reference is only available with skill "kinetrope-motion-design".' },
    });
  });

  it("makes, edits, undoes and redoes an animation, saving each step", async () => {
    const { call, store, core } = editor();
    expect(data(await call("get_editor_state"))).toMatchObject({ project: null, animation: null, layers: [] });
    expect(await call("update_animation", { width: 10 })).toMatchObject({ ok: false, error: { code: "CONFLICT" } });

    const made = data(
      await call("new_animation", {
        name: "Logo",
        width: 640,
        height: 360,
        frameRate: 24,
        durationFrames: 48,
        background: "#101820",
      }),
    );
    expect(made.animation).toEqual({
      name: "Logo",
      width: 640,
      height: 360,
      frameRate: 24,
      inFrame: 0,
      outFrame: 48,
      durationFrames: 48,
      background: "#101820",
      layerCount: 0,
    });
    expect(made.historyIndex).toBe(0);

    const updated = data(await call("update_animation", { width: 800, outFrame: 72 }));
    expect(updated).toMatchObject({ historyIndex: 1, animation: { width: 800, height: 360, outFrame: 72 } });
    // Saved together with the edits that follow it closely, and by the time the store is next read.
    expect((await store.get(made.project.projectId))?.animation.w).toBe(640);
    await core.flush();
    expect((await store.get(made.project.projectId))?.animation.w).toBe(800);

    expect(await call("update_animation", { inFrame: 80 })).toEqual({
      ok: false,
      error: { code: "INVALID_INPUT", message: "outFrame (72) must be after inFrame (80)." },
    });
    const undone = data(await call("edit_history", { action: "undo" }));
    expect(undone).toMatchObject({
      moved: 1,
      historyIndex: 0,
      canUndo: false,
      canRedo: true,
      animation: { width: 640, outFrame: 48 },
    });
    expect(await call("edit_history", { action: "undo" })).toMatchObject({ ok: false, error: { code: "CONFLICT" } });
    expect(data(await call("edit_history", { action: "redo" }))).toMatchObject({
      historyIndex: 1,
      animation: { width: 800 },
    });
    expect(data(await call("edit_history", { action: "list" })).entries).toEqual([
      { index: 0, label: "New animation", current: false },
      { index: 1, label: "Update animation", current: true },
    ]);

    // A new edit after an undo drops the redo branch.
    await call("edit_history", { action: "undo" });
    data(await call("update_animation", { name: "Logo 2" }));
    expect(data(await call("edit_history", { action: "list" })).entries.map((e: any) => e.label)).toEqual([
      "New animation",
      "Update animation",
    ]);
    expect(data(await call("get_editor_state"))).toMatchObject({
      animation: { name: "Logo 2", width: 640 },
      history: { canRedo: false },
    });
  });

  it("imports Lottie with ids for everything, lists, closes and reopens projects", async () => {
    const { call, core } = editor();
    const withoutIds = JSON.parse(JSON.stringify(example));
    for (const layer of withoutIds.layers) delete layer.ln;
    withoutIds.layers[1].shapes[0].ln = "S2"; // a duplicate of an id inside the first layer
    const imported = data(await call("import_animation", { lottie: JSON.stringify(withoutIds), name: "Dot" }));
    const ids = imported.layers.map((l: any) => l.id);
    expect(imported.layers.map((l: any) => [l.name, l.type])).toEqual([
      ["Dot", "shape"],
      ["Shadow", "shape"],
    ]);
    expect(new Set(ids).size).toBe(2);
    const shapeIds: string[] = [];
    const walk = (items: any[]) => items.forEach((item) => (shapeIds.push(item.ln), item.it && walk(item.it)));
    core.document!.animation.layers.forEach((layer) => walk(layer.shapes));
    expect(shapeIds.every((id) => /^[A-Za-z][A-Za-z0-9_-]*$/.test(id))).toBe(true);
    expect(new Set([...shapeIds, ...ids]).size).toBe(shapeIds.length + ids.length);

    const other = data(await call("new_animation", {}));
    const listed = data(await call("list_projects"));
    expect(listed.openProjectId).toBe(other.project.projectId);
    expect(listed.projects.map((p: any) => p.name).sort()).toEqual(["Dot", "Untitled animation"]);

    expect(data(await call("close_project"))).toEqual({ closedProjectId: other.project.projectId });
    expect(await call("close_project")).toMatchObject({ ok: false, error: { code: "CONFLICT" } });
    const reopened = data(await call("open_project", { projectId: imported.project.projectId }));
    expect(reopened.layers.map((l: any) => l.id)).toEqual(ids);
    expect(await call("open_project", { projectId: "nope" })).toEqual({
      ok: false,
      error: { code: "NOT_FOUND", message: "No local project has the id nope." },
    });
  });

  it.each<[unknown, string]>([
    ["{not json", "lottie is not valid JSON text."],
    [
      { fr: 30, ip: 0, op: 10, w: 0, h: 10, layers: [] },
      "lottie: The animation's width (w) must be a number from 1 to 16384.",
    ],
    [
      { fr: 30, ip: 10, op: 10, w: 10, h: 10, layers: [] },
      "lottie: The animation's out frame (op) must be after its in frame (ip).",
    ],
    [{ fr: 30, ip: 0, op: 10, w: 10, h: 10 }, "lottie: The animation needs a layers array."],
    [
      { fr: 30, ip: 0, op: 10, w: 10, h: 10, layers: [{ ty: 4, ip: 0 }] },
      "lottie: layers[0] needs numeric in and out frames (ip, op).",
    ],
  ])("refuses an import that is not usable Lottie (%j) and changes nothing", async (lottie, message) => {
    const { call } = editor();
    expect(await call("import_animation", { lottie })).toEqual({
      ok: false,
      error: { code: "INVALID_INPUT", message },
    });
    expect(data(await call("list_projects")).projects).toEqual([]);
  });

  it("seeks and captures the current frame as one image", async () => {
    const { call, core } = editor();
    await call("import_animation", { lottie: example });
    expect(await call("preview", { action: "seek" })).toMatchObject({ ok: false, error: { code: "INVALID_INPUT" } });
    expect(data(await call("preview", { action: "seek", frame: 500 }))).toEqual({ currentFrame: 89 });
    expect(await call("preview", { action: "capture" })).toMatchObject({ ok: false, error: { code: "CONFLICT" } });

    const rendered: number[] = [];
    core.stage = {
      renderFrame: async (_animation, frame) => {
        rendered.push(frame);
        return { canvas: { width: 1024, height: 512 } as any };
      },
    };
    const reply = await call("preview", { action: "capture", frame: 12 });
    expect(reply).toEqual({
      ok: true,
      data: { frame: 12, width: 512, height: 256, mimeType: "image/png" },
      content: [{ type: "image", mimeType: "image/png", data: "A".repeat(512) }],
    });
    expect(rendered).toEqual([12]);
  });
});
