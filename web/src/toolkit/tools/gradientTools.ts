import { findLayer, hexToRgba, summarizeShapes } from "../../editor/layers";
import type { LottieLayer } from "../../editor/lottie";
import { conflict, invalidInput, type ToolDefinition } from "../types";
import {
  assertUnlocked,
  colorSchema,
  findLayerOrThrow,
  objectSchema,
  pointSchema,
  requireDocument,
  type EditorServices,
} from "./common";

interface GradientInput {
  layerId: string;
  kind?: "linear" | "radial";
  paint?: "fill" | "stroke";
  stops: Array<{ offset: number; color: string }>;
  start?: number[];
  end?: number[];
}

/** Lottie keeps colour stops as [offset, r, g, b, ...] followed by [offset, alpha, ...] when any stop is translucent. */
function gradientData(stops: GradientInput["stops"]): number[] {
  const colors = stops.flatMap((s) => [s.offset, ...hexToRgba(s.color).slice(0, 3)]);
  const alphas = stops.map((s) => hexToRgba(s.color)[3]);
  return alphas.some((a) => a < 1) ? [...colors, ...stops.flatMap((s, i) => [s.offset, alphas[i]])] : colors;
}

function groupsOf(layer: LottieLayer): Array<Record<string, any>> {
  return (layer.shapes ?? []).filter((item: any) => item?.ty === "gr");
}

export function setLayerGradientTool(services: EditorServices): ToolDefinition<GradientInput> {
  const { core } = services;
  return {
    name: "set_layer_gradient",
    description:
      "Paint a shape layer with a linear or radial gradient: every shape group of the layer gets it in place of its solid fill (or stroke). start and end are in the layer's own pixels; a radial gradient runs from its centre (start) to its edge (end). One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: { type: "string", minLength: 1, description: "Id of the shape layer." },
        kind: {
          type: "string",
          enum: ["linear", "radial"],
          description: 'Shape of the gradient; defaults to "linear".',
        },
        paint: {
          type: "string",
          enum: ["fill", "stroke"],
          description: 'Replace the fill or the stroke; defaults to "fill".',
        },
        stops: {
          type: "array",
          minItems: 2,
          maxItems: 32,
          description: "Colour stops in order of offset.",
          items: {
            type: "object",
            additionalProperties: false,
            required: ["offset", "color"],
            description: "One colour stop.",
            properties: {
              offset: {
                type: "number",
                minimum: 0,
                maximum: 1,
                description: "Where the stop sits, from 0 (start) to 1 (end).",
              },
              color: colorSchema('Colour at the stop, "#RRGGBB" or "#RRGGBBAA".'),
            },
          },
        },
        start: pointSchema(
          "[x, y] where the gradient starts, in the layer's own pixels; defaults to the left edge of the first group's shape.",
        ),
        end: pointSchema(
          "[x, y] where the gradient ends, in the layer's own pixels; defaults to the right edge of the first group's shape.",
        ),
      },
      ["layerId", "stops"],
    ),
    examples: [
      {
        layerId: "L1",
        stops: [
          { offset: 0, color: "#2F6BFF" },
          { offset: 1, color: "#7CF2C8" },
        ],
      },
      {
        layerId: "L1",
        kind: "radial",
        stops: [
          { offset: 0, color: "#FFFFFF" },
          { offset: 1, color: "#FFFFFF00" },
        ],
        start: [0, 0],
        end: [120, 0],
        paint: "stroke",
      },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const found = findLayerOrThrow(doc.animation, input.layerId);
      if (found.layer.ty !== 4) throw conflict(`Layer ${input.layerId} is not a shape layer.`);
      assertUnlocked(core, input.layerId);
      for (let i = 1; i < input.stops.length; i++) {
        if (input.stops[i].offset < input.stops[i - 1].offset)
          throw invalidInput(`stops[${i}].offset must not be before the stop before it.`);
      }
      const groups = groupsOf(found.layer);
      if (groups.length === 0) throw conflict(`Layer ${input.layerId} has no shape groups to paint.`);
      const paint = input.paint ?? "fill";
      // Default direction: across the first group's geometry, left to right.
      let start = input.start;
      let end = input.end;
      if (!start || !end) {
        const geometry = (groups[0].it as Array<Record<string, any>>).find((i) => ["rc", "el", "sr"].includes(i.ty));
        const [cx, cy] = geometry?.p?.a === 0 ? geometry.p.k : [0, 0];
        const half = geometry?.ty === "sr" ? (geometry.or?.k ?? 50) : geometry?.s?.a === 0 ? geometry.s.k[0] / 2 : 50;
        start ??= input.kind === "radial" ? [cx, cy] : [cx - half, cy];
        end ??= [cx + half, cy];
      }
      const data = gradientData(input.stops);
      const historyIndex = core.change("Layer gradient", (draft) => {
        for (const group of groupsOf(findLayer(draft.animation, input.layerId)!.layer)) {
          const list = group.it as Array<Record<string, any>>;
          const solid = paint === "fill" ? ["fl", "gf"] : ["st", "gs"];
          const at = list.findIndex((i) => solid.includes(i.ty));
          const old = at >= 0 ? list[at] : null;
          const item: Record<string, any> = {
            ty: paint === "fill" ? "gf" : "gs",
            nm: paint === "fill" ? "Gradient Fill" : "Gradient Stroke",
            o: old?.o ?? { a: 0, k: 100 },
            s: { a: 0, k: [start![0], start![1]] },
            e: { a: 0, k: [end![0], end![1]] },
            t: input.kind === "radial" ? 2 : 1,
            g: { p: input.stops.length, k: { a: 0, k: data } },
            bm: 0,
          };
          if (paint === "fill") item.r = old?.r ?? 1;
          else
            Object.assign(item, { w: old?.w ?? { a: 0, k: 4 }, lc: old?.lc ?? 2, lj: old?.lj ?? 2, ml: old?.ml ?? 4 });
          if (input.kind === "radial") Object.assign(item, { h: { a: 0, k: 0 }, a: { a: 0, k: 0 } });
          if (old?.ln) item.ln = old.ln;
          if (at >= 0) list.splice(at, 1, item);
          else {
            const transformAt = list.findIndex((i) => i.ty === "tr");
            list.splice(transformAt < 0 ? list.length : transformAt, 0, item);
          }
        }
      });
      const layer = findLayer(core.activeAnimation!, input.layerId)!.layer;
      return { data: { layerId: input.layerId, shapes: summarizeShapes(layer.shapes), historyIndex } };
    },
  };
}
