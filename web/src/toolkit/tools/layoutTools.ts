import { layerBox, parentSpaceDelta, type Box } from "../../editor/bounds";
import { shiftPosition } from "../../editor/model/placement";
import { layerById as findLayer } from "../../editor/model/stack";
import type { LottieAnimation, LottieLayer } from "../../editor/lottie";
import type { JsonSchema } from "../schema";
import { invalidInput, unsupported, type ToolDefinition } from "../types";
import { assertUnlocked, findLayerOrThrow, objectSchema, requireDocument, type EditorServices } from "./common";

const layerIdsSchema = (min: number): JsonSchema => ({
  type: "array",
  minItems: min,
  maxItems: 500,
  items: { type: "string", minLength: 1, description: "A layer id." },
  description: "Ids of the layers to arrange, as get_editor_state lists them.",
});

function measured(
  services: EditorServices,
  anim: LottieAnimation,
  layerIds: string[],
): Array<{ id: string; layer: LottieLayer; box: Box }> {
  const seen = new Set<string>();
  return layerIds.map((id) => {
    if (seen.has(id)) throw invalidInput(`layerIds lists ${id} twice.`);
    seen.add(id);
    const found = findLayerOrThrow(anim, id);
    assertUnlocked(services.core, id);
    const result = layerBox(anim, found.layer);
    if ("reason" in result) throw unsupported(`Layer ${id} cannot be measured: ${result.reason}.`);
    return { id, layer: found.layer, box: result.box };
  });
}

/** Moves layers on the composition by the given deltas, through their parents, keyframes included. */
function moveLayers(services: EditorServices, label: string, moves: Array<{ id: string; delta: [number, number] }>) {
  const real = moves.filter((m) => Math.abs(m.delta[0]) > 1e-9 || Math.abs(m.delta[1]) > 1e-9);
  // Already arranged: nothing moves and no undo step is made.
  const historyIndex =
    real.length === 0
      ? services.core.historyPosition
      : services.core.change(label, (draft) => {
          const anim = draft.animation;
          for (const { id, delta } of real) {
            const layer = findLayer(anim, id)!.layer;
            shiftPosition(layer, parentSpaceDelta(anim, layer, delta));
          }
        });
  const anim = services.core.activeAnimation!;
  return {
    data: {
      movedLayerIds: real.map((m) => m.id),
      layers: moves.map(({ id }) => {
        const result = layerBox(anim, findLayer(anim, id)!.layer);
        return { id, box: "box" in result ? roundBox(result.box) : null };
      }),
      historyIndex,
    },
  };
}

function roundBox(box: Box) {
  const r = (v: number) => Math.round(v * 100) / 100;
  return { left: r(box.left), top: r(box.top), right: r(box.right), bottom: r(box.bottom) };
}

type Edge = "left" | "horizontalCenter" | "right" | "top" | "verticalCenter" | "bottom";

export function alignLayersTool(
  services: EditorServices,
): ToolDefinition<{ layerIds: string[]; edge: Edge; relativeTo?: "selection" | "composition" }> {
  return {
    name: "align_layers",
    description:
      "Line layers up by the bounds of their content (strokes not included): their left, right, top or bottom edges, or their horizontal or vertical centres, either with each other (the bounds of all of them) or with the composition. Positions move, keyframes included. One undoable step.",
    inputSchema: objectSchema(
      {
        layerIds: layerIdsSchema(1),
        edge: {
          type: "string",
          enum: ["left", "horizontalCenter", "right", "top", "verticalCenter", "bottom"],
          description: "Which edge or centre to line up.",
        },
        relativeTo: {
          type: "string",
          enum: ["selection", "composition"],
          description:
            "Align to the bounds of the given layers together or to the composition; defaults to the layers when there are several, else the composition.",
        },
      },
      ["layerIds", "edge"],
    ),
    examples: [
      { layerIds: ["L1", "L2"], edge: "left" },
      { layerIds: ["L3"], edge: "horizontalCenter", relativeTo: "composition" },
    ],
    run({ layerIds, edge, relativeTo }) {
      const { doc } = requireDocument(services.core);
      const anim = doc.animation;
      const items = measured(services, anim, layerIds);
      const against = relativeTo ?? (layerIds.length > 1 ? "selection" : "composition");
      const frame: Box =
        against === "composition"
          ? { left: 0, top: 0, right: anim.w, bottom: anim.h }
          : {
              left: Math.min(...items.map((i) => i.box.left)),
              top: Math.min(...items.map((i) => i.box.top)),
              right: Math.max(...items.map((i) => i.box.right)),
              bottom: Math.max(...items.map((i) => i.box.bottom)),
            };
      const moves = items.map(({ id, box }) => {
        const delta: [number, number] = [0, 0];
        if (edge === "left") delta[0] = frame.left - box.left;
        if (edge === "right") delta[0] = frame.right - box.right;
        if (edge === "horizontalCenter") delta[0] = (frame.left + frame.right) / 2 - (box.left + box.right) / 2;
        if (edge === "top") delta[1] = frame.top - box.top;
        if (edge === "bottom") delta[1] = frame.bottom - box.bottom;
        if (edge === "verticalCenter") delta[1] = (frame.top + frame.bottom) / 2 - (box.top + box.bottom) / 2;
        return { id, delta };
      });
      return moveLayers(services, "Align layers", moves);
    },
  };
}

export function distributeLayersTool(
  services: EditorServices,
): ToolDefinition<{ layerIds: string[]; axis: "horizontal" | "vertical"; spacing?: "gaps" | "centers" }> {
  return {
    name: "distribute_layers",
    description:
      "Space three or more layers evenly along an axis by the bounds of their content (strokes not included): the outermost two stay and the others move so the gaps between them (or the distances between their centres) are equal. One undoable step.",
    inputSchema: objectSchema(
      {
        layerIds: layerIdsSchema(3),
        axis: { type: "string", enum: ["horizontal", "vertical"], description: "Direction to space the layers along." },
        spacing: {
          type: "string",
          enum: ["gaps", "centers"],
          description:
            'Make the gaps between layers equal, or the distances between their centres; defaults to "gaps".',
        },
      },
      ["layerIds", "axis"],
    ),
    examples: [
      { layerIds: ["L1", "L2", "L3"], axis: "horizontal" },
      { layerIds: ["L1", "L2", "L3", "L4"], axis: "vertical", spacing: "centers" },
    ],
    run({ layerIds, axis, spacing = "gaps" }) {
      const { doc } = requireDocument(services.core);
      const items = measured(services, doc.animation, layerIds);
      const low = (b: Box) => (axis === "horizontal" ? b.left : b.top);
      const high = (b: Box) => (axis === "horizontal" ? b.right : b.bottom);
      const centre = (b: Box) => (low(b) + high(b)) / 2;
      const sorted = [...items].sort((a, b) => centre(a.box) - centre(b.box));
      const first = sorted[0];
      const last = sorted[sorted.length - 1];
      const moves: Array<{ id: string; delta: [number, number] }> = [];
      const along = (d: number): [number, number] => (axis === "horizontal" ? [d, 0] : [0, d]);
      if (spacing === "centers") {
        const step = (centre(last.box) - centre(first.box)) / (sorted.length - 1);
        sorted.forEach((item, i) =>
          moves.push({ id: item.id, delta: along(centre(first.box) + step * i - centre(item.box)) }),
        );
      } else {
        const sizes = sorted.reduce((sum, item) => sum + (high(item.box) - low(item.box)), 0);
        const gap = (high(last.box) - low(first.box) - sizes) / (sorted.length - 1);
        let cursor = low(first.box);
        for (const item of sorted) {
          moves.push({ id: item.id, delta: along(cursor - low(item.box)) });
          cursor += high(item.box) - low(item.box) + gap;
        }
      }
      return moveLayers(services, "Distribute layers", moves);
    },
  };
}
