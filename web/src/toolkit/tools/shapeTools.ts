import {
  compositionTime,
  findLayer,
  hexToRgba,
  isAnimated,
  isAnimatedProperty,
  keyframesOf,
  layerTime,
  setPropertyKeyframe,
  type Easing,
  nextLayerIndex,
  readProperty,
  rgbaToHex,
  stripIds,
  summarizeShapes,
} from "../../editor/layers";
import type { LottieAnimation, LottieLayer } from "../../editor/lottie";
import type { JsonSchema } from "../schema";
import { conflict, invalidInput, notFound, unsupported, type ToolDefinition } from "../types";
import {
  keyframeAtSchemas,
  assertFramesInComposition,
  assertUnlocked,
  colorSchema,
  ensureFont,
  findLayerOrThrow,
  findShapeItem,
  FONT_NAMES,
  layerIdSchema,
  objectSchema,
  pointSchema,
  requireDocument,
  type EditorServices,
  type ShapeItemLocation,
} from "./common";

const shapeIdSchema: JsonSchema = {
  type: "string",
  minLength: 1,
  description: "Id of the shape item, as get_layer_detail lists it.",
};

function shapeOrThrow(services: EditorServices, anim: LottieAnimation, shapeId: string): ShapeItemLocation {
  const found = findShapeItem(anim, shapeId);
  if (!found) throw notFound(`No shape item has the id ${shapeId}.`);
  assertUnlocked(services.core, found.layer.ln);
  return found;
}

function staticOrThrow(item: Record<string, any>, key: string, field: string): void {
  if (isAnimatedProperty(item[key]))
    throw conflict(`${field} of shape ${item.ln} has keyframes; give frame to set a keyframe.`);
}

function shapeResult(services: EditorServices, layerId: string, historyIndex: number) {
  const layer = findLayer(services.core.activeAnimation!, layerId)!.layer;
  return { data: { layerId, shapes: summarizeShapes(layer.shapes), historyIndex } };
}

interface PaintInput {
  shapeId: string;
  paint?: "fill" | "stroke";
  color?: string;
  opacity?: number;
  width?: number;
  remove?: boolean;
  frame?: number;
  easing?: Easing;
}

export function setShapePaintTool(services: EditorServices): ToolDefinition<PaintInput> {
  const { core } = services;
  return {
    name: "set_shape_paint",
    description:
      "Change a shape's fill or stroke: colour, opacity and stroke width; with frame, the values given become keyframes at that frame. shapeId is a fill or stroke item, or a group together with paint (a missing fill or stroke of that group is added). remove true deletes the paint item. One undoable step.",
    inputSchema: objectSchema(
      {
        shapeId: shapeIdSchema,
        paint: {
          type: "string",
          enum: ["fill", "stroke"],
          description: "Which paint of the group to change; needed when shapeId is a group.",
        },
        color: colorSchema('Paint colour, "#RRGGBB" or "#RRGGBBAA" (the alpha sets the opacity).'),
        opacity: { type: "number", minimum: 0, maximum: 100, description: "Paint opacity in percent." },
        width: { type: "number", minimum: 0, maximum: 1000, description: "Stroke width in pixels." },
        remove: { type: "boolean", description: "True deletes the fill or stroke item." },
        ...keyframeAtSchemas(
          "Frame at which to keyframe the values given; they are set as static values when left out.",
        ),
      },
      ["shapeId"],
    ),
    examples: [
      { shapeId: "S3", color: "#FF3366" },
      { shapeId: "S1", paint: "stroke", color: "#000000", width: 6 },
      { shapeId: "S4", remove: true },
      { shapeId: "S3", opacity: 50 },
      { shapeId: "S3", color: "#2F6BFF", frame: 12, easing: "easeOut" },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const found = shapeOrThrow(services, doc.animation, input.shapeId);
      const isGroup = found.item.ty === "gr";
      if (!isGroup && found.item.ty !== "fl" && found.item.ty !== "st") {
        throw conflict(`Shape ${input.shapeId} is not a fill, a stroke or a group.`);
      }
      if (isGroup && !input.paint) throw invalidInput("paint is required when shapeId is a group.");
      const kind = isGroup ? (input.paint === "fill" ? "fl" : "st") : found.item.ty;
      if (input.paint && !isGroup && input.paint !== (kind === "fl" ? "fill" : "stroke")) {
        throw invalidInput(`paint must be "${kind === "fl" ? "fill" : "stroke"}" for shape ${input.shapeId}.`);
      }
      if (input.width !== undefined && kind !== "st") throw invalidInput("width only applies to a stroke.");
      if (input.remove && (input.color !== undefined || input.opacity !== undefined || input.width !== undefined)) {
        throw invalidInput("remove cannot be combined with color, opacity or width.");
      }
      if (!input.remove && input.color === undefined && input.opacity === undefined && input.width === undefined) {
        throw invalidInput("Give color, opacity, width or remove.");
      }
      if (input.remove && input.frame !== undefined) throw invalidInput("remove cannot be combined with frame.");
      if (input.easing !== undefined && input.frame === undefined)
        throw invalidInput("easing needs frame: it is the easing of a keyframe.");
      if (input.frame !== undefined) assertFramesInComposition(doc.animation, [input.frame], (f) => `frame ${f} is`);
      const at =
        input.frame === undefined
          ? null
          : { frame: layerTime(found.layer, input.frame), easing: input.easing ?? "easeInOut" };
      const existing = isGroup ? (found.item.it as Array<Record<string, any>>).find((i) => i.ty === kind) : found.item;
      if (existing && !at) {
        if (input.color !== undefined) staticOrThrow(existing, "c", "color");
        if (input.opacity !== undefined || input.color?.length === 9) staticOrThrow(existing, "o", "opacity");
        if (input.width !== undefined) staticOrThrow(existing, "w", "width");
      } else if (!existing && input.remove) {
        throw notFound(`Group ${input.shapeId} has no ${input.paint}.`);
      }
      const set = (item: Record<string, any>, key: string, value: number[]) => {
        if (at)
          setPropertyKeyframe(
            (item[key] ??= { a: 0, k: value.length === 1 ? value[0] : value }),
            at.frame,
            value,
            at.easing,
          );
        else item[key] = { a: 0, k: value.length === 1 ? value[0] : value };
      };
      const historyIndex = core.change("Shape paint", (draft) => {
        const target = findShapeItem(draft.animation, input.shapeId)!;
        const list: Array<Record<string, any>> = isGroup ? target.item.it : target.list;
        let item = isGroup ? list.find((i) => i.ty === kind) : target.item;
        if (input.remove) {
          list.splice(list.indexOf(item!), 1);
          return;
        }
        if (!item) {
          item =
            kind === "fl"
              ? { ty: "fl", nm: "Fill", c: { a: 0, k: [0, 0, 0, 1] }, o: { a: 0, k: 100 }, r: 1, bm: 0 }
              : {
                  ty: "st",
                  nm: "Stroke",
                  c: { a: 0, k: [0, 0, 0, 1] },
                  o: { a: 0, k: 100 },
                  w: { a: 0, k: 4 },
                  lc: 2,
                  lj: 2,
                  ml: 4,
                  bm: 0,
                };
          // Items higher in the list paint over later ones: a new stroke goes above the fills,
          // a new fill below the strokes; the group's transform stays last.
          const transformAt = list.findIndex((i) => i.ty === "tr");
          const end = transformAt < 0 ? list.length : transformAt;
          const firstFill = list.findIndex((i) => i.ty === "fl" || i.ty === "gf");
          list.splice(kind === "st" && firstFill >= 0 && firstFill < end ? firstFill : end, 0, item);
        }
        if (input.color !== undefined) {
          const [r, g, b, a] = hexToRgba(input.color);
          set(item, "c", [r, g, b, 1]);
          if (input.color.length === 9) set(item, "o", [Math.round(a * 100)]);
        }
        if (input.opacity !== undefined) set(item, "o", [input.opacity]);
        if (input.width !== undefined) set(item, "w", [input.width]);
      });
      return shapeResult(services, found.layer.ln!, historyIndex);
    },
  };
}

interface GeometryInput {
  shapeId: string;
  size?: number[];
  position?: number[];
  cornerRadius?: number;
  points?: number;
  outerRadius?: number;
  innerRadius?: number;
  frame?: number;
  easing?: Easing;
}

/** A shape property as an agent reads it: its static value, or its keyframes in composition frames. */
function propertyView(layer: LottieLayer, p: Record<string, any> | undefined) {
  if (!p) return null;
  if (!isAnimatedProperty(p)) return p.k;
  return {
    keyframes: (p.k as Array<Record<string, any>>).map((k) => ({
      frame: compositionTime(layer, k.t),
      value: Array.isArray(k.s) && k.s.length === 1 ? k.s[0] : k.s,
    })),
  };
}

export function setShapeGeometryTool(services: EditorServices): ToolDefinition<GeometryInput> {
  const { core } = services;
  return {
    name: "set_shape_geometry",
    description:
      "Change a rectangle, ellipse, star or polygon: size and position inside its layer (pixels), corner radius of a rectangle, points and radii of a star or polygon; with frame, the values given become keyframes at that frame (a rectangle that grows, a star that spreads). One undoable step.",
    inputSchema: objectSchema(
      {
        shapeId: shapeIdSchema,
        size: pointSchema("[width, height] of a rectangle or ellipse in pixels."),
        position: pointSchema("[x, y] centre of the shape in the layer's own pixels."),
        cornerRadius: {
          type: "number",
          minimum: 0,
          maximum: 10000,
          description: "Corner radius of a rectangle in pixels.",
        },
        points: { type: "integer", minimum: 3, maximum: 100, description: "Points of a star or sides of a polygon." },
        outerRadius: {
          type: "number",
          minimum: 0,
          maximum: 10000,
          description: "Outer radius of a star or polygon in pixels.",
        },
        innerRadius: { type: "number", minimum: 0, maximum: 10000, description: "Inner radius of a star in pixels." },
        ...keyframeAtSchemas(
          "Frame at which to keyframe the values given; they are set as static values when left out.",
        ),
      },
      ["shapeId"],
    ),
    examples: [
      { shapeId: "S2", size: [240, 120] },
      { shapeId: "S2", cornerRadius: 16, position: [0, 10] },
      { shapeId: "S5", points: 8, outerRadius: 90, innerRadius: 40 },
      { shapeId: "S2", size: [20, 20], frame: 0, easing: "easeOut" },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const found = shapeOrThrow(services, doc.animation, input.shapeId);
      const ty = found.item.ty;
      if (!["rc", "el", "sr"].includes(ty))
        throw conflict(`Shape ${input.shapeId} is not a rectangle, ellipse, star or polygon.`);
      const fields: Array<[keyof GeometryInput, string, boolean]> = [
        ["size", "s", ty === "rc" || ty === "el"],
        ["position", "p", true],
        ["cornerRadius", "r", ty === "rc"],
        ["points", "pt", ty === "sr"],
        ["outerRadius", "or", ty === "sr"],
        ["innerRadius", "ir", ty === "sr" && found.item.sy === 1],
      ];
      const given = fields.filter(([field]) => input[field] !== undefined);
      if (given.length === 0) throw invalidInput("Give at least one value to change.");
      if (input.easing !== undefined && input.frame === undefined)
        throw invalidInput("easing needs frame: it is the easing of a keyframe.");
      if (input.frame !== undefined) assertFramesInComposition(doc.animation, [input.frame], (f) => `frame ${f} is`);
      for (const [field, key, allowed] of given) {
        if (!allowed) throw invalidInput(`${field} does not apply to shape ${input.shapeId}.`);
        if (input.frame === undefined) staticOrThrow(found.item, key, field);
      }
      const at =
        input.frame === undefined
          ? null
          : { frame: layerTime(found.layer, input.frame), easing: input.easing ?? "easeInOut" };
      const historyIndex = core.change(at ? "Keyframe shape geometry" : "Shape geometry", (draft) => {
        const item = findShapeItem(draft.animation, input.shapeId)!.item;
        for (const [field, key] of given) {
          const value = input[field] as number | number[];
          if (at)
            setPropertyKeyframe(
              (item[key] ??= { a: 0, k: value }),
              at.frame,
              Array.isArray(value) ? value : [value],
              at.easing,
            );
          else item[key] = { a: 0, k: value };
        }
      });
      const after = findShapeItem(core.activeAnimation!, input.shapeId)!;
      const geometry = Object.fromEntries(
        fields
          .filter(([, , allowed]) => allowed)
          .map(([field, key]) => [field, propertyView(after.layer, after.item[key])]),
      );
      return {
        data: {
          ...shapeResult(services, found.layer.ln!, historyIndex).data,
          shape: { id: input.shapeId, ...geometry },
        },
      };
    },
  };
}

interface TextStyleInput {
  layerId: string;
  text?: string;
  fontSize?: number;
  fontFamily?: "DM Sans" | "Manrope";
  color?: string;
  justify?: "left" | "center" | "right";
  lineHeight?: number;
  tracking?: number;
}

export function setTextStyleTool(services: EditorServices): ToolDefinition<TextStyleInput> {
  const { core } = services;
  return {
    name: "set_text_style",
    description:
      "Change a text layer's text and style: font size, typeface, colour, alignment, line height and letter spacing. Style changes apply to every text keyframe of the layer. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        text: {
          type: "string",
          minLength: 1,
          maxLength: 2000,
          description: 'New text; "\\n" starts a new line. Only for layers with one text keyframe.',
        },
        fontSize: { type: "number", minimum: 1, maximum: 2000, description: "Font size in pixels." },
        fontFamily: { type: "string", enum: ["DM Sans", "Manrope"], description: "Typeface." },
        color: colorSchema('Text colour, "#RRGGBB".'),
        justify: {
          type: "string",
          enum: ["left", "center", "right"],
          description: "Alignment of the lines on the layer's position.",
        },
        lineHeight: { type: "number", minimum: 1, maximum: 4000, description: "Distance between baselines in pixels." },
        tracking: {
          type: "number",
          minimum: -1000,
          maximum: 1000,
          description: "Letter spacing in thousandths of the font size.",
        },
      },
      ["layerId"],
    ),
    examples: [
      { layerId: "L3", text: "Ready?" },
      {
        layerId: "L3",
        fontSize: 96,
        fontFamily: "Manrope",
        color: "#FFFFFF",
        justify: "left",
        lineHeight: 110,
        tracking: 20,
      },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const found = findLayerOrThrow(doc.animation, input.layerId);
      if (found.layer.ty !== 5) throw conflict(`Layer ${input.layerId} is not a text layer.`);
      assertUnlocked(core, input.layerId);
      const keyframes = found.layer.t?.d?.k;
      if (!Array.isArray(keyframes) || keyframes.length === 0)
        throw unsupported(`Layer ${input.layerId} has no text document this editor can read.`);
      if (input.text !== undefined && keyframes.length > 1)
        throw conflict(
          `Layer ${input.layerId} has ${keyframes.length} text keyframes; change their text with set_text_keyframe.`,
        );
      const { layerId, ...changes } = input;
      if (Object.keys(changes).length === 0) throw invalidInput("Give at least one value to change.");
      if (input.color !== undefined && input.color.length === 9)
        throw invalidInput('color takes "#RRGGBB"; use the layer\'s opacity for transparency.');
      const historyIndex = core.change("Text style", (draft) => {
        const anim = draft.animation;
        const layer = findLayer(anim, layerId)!.layer;
        if (input.fontFamily) ensureFont(anim, input.fontFamily);
        for (const keyframe of layer.t.d.k) {
          const s = keyframe.s;
          if (input.text !== undefined) s.t = input.text.replace(/\n/g, "\r");
          if (input.fontSize !== undefined) s.s = input.fontSize;
          if (input.fontFamily !== undefined) s.f = FONT_NAMES[input.fontFamily];
          if (input.color !== undefined) s.fc = hexToRgba(input.color).slice(0, 3);
          if (input.justify !== undefined) s.j = { left: 0, right: 1, center: 2 }[input.justify];
          if (input.lineHeight !== undefined) s.lh = input.lineHeight;
          if (input.tracking !== undefined) s.tr = input.tracking;
        }
      });
      const s = findLayer(core.activeAnimation!, layerId)!.layer.t.d.k[0].s;
      return {
        data: {
          layerId,
          text: {
            text: s.t,
            fontSize: s.s,
            fontFamily: s.f,
            color: rgbaToHex(s.fc),
            justify: ["left", "right", "center"][s.j ?? 0],
            lineHeight: s.lh,
            tracking: s.tr ?? 0,
          },
          historyIndex,
        },
      };
    },
  };
}

export function splitLayerTool(services: EditorServices): ToolDefinition<{ layerId: string; frame: number }> {
  const { core } = services;
  return {
    name: "split_layer",
    description:
      "Split a layer in two at a frame: the original ends there and a copy with new ids, placed directly above it, starts there. Both keep every keyframe, so the animation looks the same. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        frame: {
          type: "number",
          minimum: 0,
          maximum: 100000,
          description: "Frame at which the second part starts; strictly inside the layer's in/out range.",
        },
      },
      ["layerId", "frame"],
    ),
    examples: [{ layerId: "L1", frame: 30 }],
    run({ layerId, frame }) {
      const { doc } = requireDocument(core);
      const found = findLayerOrThrow(doc.animation, layerId);
      assertUnlocked(core, layerId);
      if (frame <= found.layer.ip || frame >= found.layer.op) {
        throw conflict(
          `frame ${frame} is not inside layer ${layerId}'s range (${found.layer.ip} to ${found.layer.op}).`,
        );
      }
      if (found.layer.tt || found.layer.td === 1)
        throw conflict(`Layer ${layerId} is part of a track matte; remove it with set_track_matte before splitting.`);
      const hasChildren = doc.animation.layers.some((l) => l.parent === found.layer.ind);
      const historyIndex = core.change("Split layer", (draft) => {
        const anim = draft.animation;
        const { layer, index } = findLayer(anim, layerId)!;
        const second = JSON.parse(JSON.stringify(layer)) as LottieLayer;
        stripIds(second);
        second.ind = nextLayerIndex(anim.layers);
        second.ip = frame;
        layer.op = frame;
        anim.layers.splice(index, 0, second);
      });
      const anim = core.activeAnimation!;
      const secondId = anim.layers[findLayer(anim, layerId)!.index - 1].ln!;
      const summaries = core.layerSummaries();
      return {
        data: {
          layers: [secondId, layerId].map((id) => summaries.find((l) => l.id === id)),
          createdLayerId: secondId,
          // Children stay with the first part, whose transform they follow after the split too.
          ...(hasChildren ? { note: "Layers parented to the original stay parented to the first part." } : {}),
          historyIndex,
        },
      };
    },
  };
}

export function setLayerAnchorTool(
  services: EditorServices,
): ToolDefinition<{ layerId: string; anchor: number[]; keepPosition?: boolean }> {
  const { core } = services;
  return {
    name: "set_layer_anchor",
    description:
      "Move a layer's anchor point (the point it scales and rotates around), in the layer's own pixels. With keepPosition (the default) the position moves too, so the layer stays where it is on screen. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        anchor: pointSchema("[x, y] new anchor point in the layer's own pixels."),
        keepPosition: {
          type: "boolean",
          description: "Compensate the position so the layer does not move on screen; defaults to true.",
        },
      },
      ["layerId", "anchor"],
    ),
    examples: [
      { layerId: "L1", anchor: [0, 0] },
      { layerId: "L1", anchor: [50, 50], keepPosition: false },
    ],
    run({ layerId, anchor, keepPosition = true }) {
      const { doc } = requireDocument(core);
      const found = findLayerOrThrow(doc.animation, layerId);
      assertUnlocked(core, layerId);
      const layer = found.layer;
      if (isAnimated(layer, "anchor"))
        throw conflict(`anchor of ${layerId} has keyframes; change it with set_transform_keyframe.`);
      if (keepPosition && (isAnimated(layer, "scale") || isAnimated(layer, "rotation"))) {
        throw unsupported(
          `The position of ${layerId} cannot be kept while its scale or rotation is animated; set keepPosition to false.`,
        );
      }
      if (keepPosition && layer.ks?.p?.s === true)
        throw unsupported(`The position of ${layerId} has separate x and y; set keepPosition to false.`);
      const old = readProperty(layer, "anchor") as { value: number[] };
      const scale = (readProperty(layer, "scale") as { value: number[] }).value;
      const rotation = ((readProperty(layer, "rotation") as { value: number }).value * Math.PI) / 180;
      const dx = ((anchor[0] - old.value[0]) * scale[0]) / 100;
      const dy = ((anchor[1] - old.value[1]) * scale[1]) / 100;
      const shift = [
        dx * Math.cos(rotation) - dy * Math.sin(rotation),
        dx * Math.sin(rotation) + dy * Math.cos(rotation),
      ];
      const historyIndex = core.change("Set anchor", (draft) => {
        const target = findLayer(draft.animation, layerId)!.layer;
        target.ks.a = { a: 0, k: [anchor[0], anchor[1], 0] };
        if (!keepPosition) return;
        const keyframes = keyframesOf(target, "position");
        const move = (v: number[]) => [v[0] + shift[0], v[1] + shift[1], v[2] ?? 0];
        if (keyframes) for (const k of keyframes) k.s = move(k.s);
        else target.ks.p = { a: 0, k: move(target.ks.p?.k ?? [0, 0, 0]) };
      });
      const after = findLayer(core.activeAnimation!, layerId)!.layer;
      return {
        data: {
          layerId,
          anchor: readProperty(after, "anchor"),
          position: readProperty(after, "position"),
          historyIndex,
        },
      };
    },
  };
}

export function setTextKeyframeTool(services: EditorServices): ToolDefinition<{
  layerId: string;
  frame: number;
  text?: string;
  fontSize?: number;
  color?: string;
  remove?: boolean;
}> {
  const { core } = services;
  return {
    name: "set_text_keyframe",
    description:
      "Change a text layer's text, size or colour from a frame on (text keyframes hold until the next one), starting from the style in effect there; replaces a text keyframe at that frame. remove true deletes the text keyframe at that frame. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: layerIdSchema,
        frame: {
          type: "number",
          minimum: 0,
          maximum: 100000,
          description: "Frame from which the change shows, in frames of the animation.",
        },
        text: {
          type: "string",
          minLength: 1,
          maxLength: 2000,
          description: 'Text from that frame on; "\\n" starts a new line.',
        },
        fontSize: { type: "number", minimum: 1, maximum: 2000, description: "Font size in pixels from that frame on." },
        color: colorSchema('Text colour from that frame on, "#RRGGBB".'),
        remove: { type: "boolean", description: "True deletes the text keyframe at frame instead." },
      },
      ["layerId", "frame"],
    ),
    examples: [
      { layerId: "L3", frame: 30, text: "Go!" },
      { layerId: "L3", frame: 45, color: "#FF3366", fontSize: 96 },
      { layerId: "L3", frame: 30, remove: true },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const found = findLayerOrThrow(doc.animation, input.layerId);
      if (found.layer.ty !== 5) throw conflict(`Layer ${input.layerId} is not a text layer.`);
      assertUnlocked(core, input.layerId);
      const keyframes = found.layer.t?.d?.k;
      if (!Array.isArray(keyframes) || keyframes.length === 0)
        throw unsupported(`Layer ${input.layerId} has no text document this editor can read.`);
      const local = input.frame - (found.layer.st ?? 0);
      const changes = input.text !== undefined || input.fontSize !== undefined || input.color !== undefined;
      if (input.remove && changes) throw invalidInput("remove cannot be combined with text, fontSize or color.");
      if (!input.remove && !changes) throw invalidInput("Give text, fontSize, color or remove.");
      if (input.color !== undefined && input.color.length === 9) throw invalidInput('color takes "#RRGGBB".');
      if (!input.remove) assertFramesInComposition(doc.animation, [input.frame], (f) => `frame ${f} is`);
      const at = keyframes.findIndex((k: any) => k.t === local);
      if (input.remove) {
        if (at < 0) throw notFound(`Layer ${input.layerId} has no text keyframe at frame ${input.frame}.`);
        if (keyframes.length === 1) throw conflict("A text layer keeps at least one text keyframe.");
      }
      const historyIndex = core.change(input.remove ? "Remove text keyframe" : "Text keyframe", (draft) => {
        const list = findLayer(draft.animation, input.layerId)!.layer.t.d.k as Array<Record<string, any>>;
        if (input.remove) {
          list.splice(at, 1);
          return;
        }
        let base = list[0];
        for (const k of list) if (k.t <= local) base = k;
        const s = JSON.parse(JSON.stringify(base.s));
        if (input.text !== undefined) s.t = input.text.replace(/\n/g, "\r");
        if (input.fontSize !== undefined) s.s = input.fontSize;
        if (input.color !== undefined) s.fc = hexToRgba(input.color).slice(0, 3);
        if (at >= 0) list[at] = { s, t: local };
        else {
          list.push({ s, t: local });
          list.sort((a, b) => a.t - b.t);
        }
      });
      const list = findLayer(core.activeAnimation!, input.layerId)!.layer.t.d.k as Array<Record<string, any>>;
      return {
        data: {
          layerId: input.layerId,
          textKeyframes: list.map((k) => ({
            frame: k.t + (found.layer.st ?? 0),
            text: k.s.t,
            fontSize: k.s.s,
            color: rgbaToHex(k.s.fc),
          })),
          historyIndex,
        },
      };
    },
  };
}
