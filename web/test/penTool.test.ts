import { beforeEach, describe, expect, it } from "vitest";
import { apply, worldMatrix } from "../src/editor/bounds";
import type { EditorCore } from "../src/editor/core";
import { EMPTY_DRAFT, penStep, type PenInput, type PenStep } from "../src/editor/penGesture";
import { addStagePenPath, stageToComposition } from "../src/editor/penPath";
import { openToolSession, type ToolSession } from "./toolSession";

let core: EditorCore;
let ok: ToolSession["ok"];
let errorOf: ToolSession["errorOf"];

beforeEach(async () => {
  ({ core, ok, errorOf } = await openToolSession({ width: 800, height: 600 }));
});

/** What the stage's pen finishes after these presses and drags, in stage pixels. */
function drawn(inputs: PenInput[]) {
  let step: PenStep = { draft: EMPTY_DRAFT };
  for (const input of inputs) {
    step = penStep(step.draft, input, { dragThreshold: 3, hitRadius: 6 });
    if (step.path) return step.path;
  }
  throw new Error("no path was finished");
}

const triangle: PenInput[] = [
  { type: "press", point: [100, 100] },
  { type: "release", point: [100, 100] },
  { type: "press", point: [300, 100] },
  { type: "move", point: [340, 100] },
  { type: "release", point: [340, 100] },
  { type: "press", point: [200, 260] },
  { type: "release", point: [200, 260] },
  { type: "press", point: [100, 100] },
  { type: "release", point: [100, 100] },
];

describe("set_pen_tool", () => {
  it("switches the stage tool and its paint as editor state, never as an edit", async () => {
    expect((await ok("get_editor_state")).tool).toEqual({
      mode: "select",
      penStyle: { fill: null, stroke: "#000000", strokeWidth: 4 },
    });
    expect(await ok("set_pen_tool", { enabled: true, stroke: "#FF3366", strokeWidth: 6 })).toEqual({
      mode: "pen",
      penStyle: { fill: null, stroke: "#FF3366", strokeWidth: 6 },
    });
    const state = await ok("get_editor_state");
    expect(state.tool.mode).toBe("pen");
    expect(state.history).toEqual({ historyIndex: 0, canUndo: false, canRedo: false });
    expect(await errorOf("edit_history", { action: "undo" })).toMatchObject({ code: "CONFLICT" });

    // Off keeps the paint for the next time; so does a new project.
    expect(await ok("set_pen_tool", { enabled: false })).toEqual({
      mode: "select",
      penStyle: { fill: null, stroke: "#FF3366", strokeWidth: 6 },
    });
    await ok("new_animation", {});
    expect((await ok("set_pen_tool", { enabled: true })).penStyle).toEqual({
      fill: null,
      stroke: "#FF3366",
      strokeWidth: 6,
    });
  });

  it.each<[string, Record<string, unknown>, { fill: string | null; stroke: string | null; strokeWidth: number }]>([
    ["a fill alone replaces the stroke", { fill: "#2266FFCC" }, { fill: "#2266FFCC", stroke: null, strokeWidth: 2 }],
    ["a stroke alone replaces the fill", { stroke: "#00FF00" }, { fill: null, stroke: "#00FF00", strokeWidth: 2 }],
    [
      "both at once",
      { fill: "#FFFFFF", stroke: "#000000", strokeWidth: 0 },
      { fill: "#FFFFFF", stroke: "#000000", strokeWidth: 0 },
    ],
    ["a width alone keeps the paint", { strokeWidth: 9 }, { fill: "#111111", stroke: "#222222", strokeWidth: 9 }],
  ])("takes the paint as add_pen_path does: %s", async (_, style, expected) => {
    await ok("set_pen_tool", { enabled: true, fill: "#111111", stroke: "#222222", strokeWidth: 2 });
    expect((await ok("set_pen_tool", { enabled: true, ...style })).penStyle).toEqual(expected);
  });

  it("refuses a colour it cannot paint, naming the field, and keeps the tool as it was", async () => {
    expect(await errorOf("set_pen_tool", { enabled: true, fill: "red" })).toEqual({
      code: "INVALID_INPUT",
      message: "fill has an invalid format.",
    });
    expect(await errorOf("set_pen_tool", {})).toEqual({ code: "INVALID_INPUT", message: "enabled is required." });
    expect((await ok("get_editor_state")).tool.mode).toBe("select");
  });
});

describe("paths drawn on the stage", () => {
  it("become one undoable shape layer painted in the pen's style, like add_pen_path makes", async () => {
    await ok("set_pen_tool", { enabled: true, fill: "#FF3366" });
    const layer = addStagePenPath(core, drawn(triangle))!;
    expect(core.selection).toEqual([layer.ln]);
    expect(core.historyEntries().map((e) => e.label)).toEqual(["New animation", "Pen path"]);
    const nodes = await ok("get_path_nodes", { shapeId: layer.shapes[0].it[0].ln });
    expect(nodes).toMatchObject({ closed: true, layerId: layer.ln });
    expect(nodes.nodes[1]).toEqual({ point: [300, 100], inTangent: [-40, 0], outTangent: [40, 0] });

    // The very layer an agent's add_pen_path makes from the same nodes and paint, ids aside.
    const byAgent = await ok("add_pen_path", { nodes: nodes.nodes, closed: true, fill: "#FF3366" });
    const [agentLayer, penLayer] = core.document!.animation.layers;
    expect(agentLayer.ln).toBe(byAgent.createdLayerId);
    const withoutIds = (value: unknown) =>
      JSON.parse(JSON.stringify(value, (key, v) => (key === "ln" || key === "ind" ? undefined : v)));
    expect(withoutIds(penLayer)).toEqual(withoutIds(agentLayer));

    await ok("edit_history", { action: "undo", steps: 2 });
    expect(core.document!.animation.layers).toEqual([]);
  });

  it("land in an entered precomp where the stage showed them, through its layer's transform", async () => {
    await ok("import_animation", {
      lottie: {
        v: "5.12.0",
        fr: 30,
        ip: 0,
        op: 60,
        w: 800,
        h: 600,
        assets: [{ id: "inner", layers: [] }],
        layers: [
          {
            ty: 0,
            nm: "Card",
            refId: "inner",
            w: 200,
            h: 100,
            ip: 0,
            op: 60,
            st: 0,
            ks: {
              p: { a: 0, k: [300, 200, 0] },
              a: { a: 0, k: [0, 0, 0] },
              s: { a: 0, k: [200, 200, 100] },
              r: { a: 0, k: 0 },
              o: { a: 0, k: 100 },
            },
          },
        ],
      },
    });
    const card = core.document!.animation.layers[0];
    expect(core.enterComposition(card.ln!)).toBe(true);

    const layer = addStagePenPath(core, drawn(triangle))!;
    // The path is in the precomp, in its own pixels: half the stage's size, from its corner.
    expect(core.document!.animation.assets![0].layers[0].ln).toBe(layer.ln);
    const path = layer.shapes[0].it[0].ks.k;
    expect(path.v).toEqual([
      [-100, -50],
      [0, -50],
      [-50, 30],
    ]);
    expect(path.o[1]).toEqual([20, 0]);
    // Drawn back through the precomp layer, each node is where it was clicked.
    const toStage = worldMatrix(core.document!.animation, core.document!.animation.layers[0]);
    expect(path.v.map((v: number[]) => apply(toStage, v))).toEqual([
      [100, 100],
      [300, 100],
      [200, 260],
    ]);
  });

  it("are refused inside a precomp whose layer moves, changing nothing", async () => {
    await ok("import_animation", {
      lottie: {
        v: "5.12.0",
        fr: 30,
        ip: 0,
        op: 60,
        w: 800,
        h: 600,
        assets: [{ id: "inner", layers: [] }],
        layers: [
          {
            ty: 0,
            refId: "inner",
            w: 200,
            h: 100,
            ip: 0,
            op: 60,
            st: 0,
            ks: {
              p: {
                a: 1,
                k: [
                  { t: 0, s: [0, 0, 0], o: { x: [0.5], y: [0] }, i: { x: [0.5], y: [1] } },
                  { t: 60, s: [100, 0, 0] },
                ],
              },
            },
          },
        ],
      },
    });
    const root = core.document!.animation;
    expect(stageToComposition(root, [])).toEqual([1, 0, 0, 1, 0, 0]);
    core.enterComposition(root.layers[0].ln!);
    expect(stageToComposition(root, core.compositionPath)).toBeNull();
    expect(addStagePenPath(core, drawn(triangle))).toBeNull();
    expect(core.historyPosition).toBe(0);
  });
});
