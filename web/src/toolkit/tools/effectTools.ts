import {
  compositionTime,
  findLayer,
  isAnimatedProperty,
  layerTime,
  setPropertyKeyframe,
  summarizeShapes,
  type Easing,
} from "../../editor/layers";
import type { LottieLayer } from "../../editor/lottie";
import type { JsonSchema } from "../schema";
import { conflict, invalidInput, notFound, type ToolDefinition } from "../types";
import {
  keyframeAtSchemas,
  assertFramesInComposition,
  assertUnlocked,
  findLayerOrThrow,
  findShapeItem,
  objectSchema,
  pointSchema,
  requireDocument,
  type EditorServices,
} from "./common";

type ShapeEffect = "trimPaths" | "repeater" | "roundedCorners" | "offsetPath";

const EFFECT_TYPES: Record<ShapeEffect, string> = {
  trimPaths: "tm",
  repeater: "rp",
  roundedCorners: "rd",
  offsetPath: "op",
};
const EFFECT_NAMES: Record<string, ShapeEffect> = {
  tm: "trimPaths",
  rp: "repeater",
  rd: "roundedCorners",
  op: "offsetPath",
};

/** Each setting, the effect it belongs to and where Lottie keeps it. */
const SETTINGS = {
  start: {
    effect: "trimPaths",
    schema: {
      type: "number",
      minimum: 0,
      maximum: 100,
      description: "Trim paths: where the visible part starts, in percent of the path.",
    },
  },
  end: {
    effect: "trimPaths",
    schema: {
      type: "number",
      minimum: 0,
      maximum: 100,
      description: "Trim paths: where the visible part ends, in percent of the path.",
    },
  },
  trimOffset: {
    effect: "trimPaths",
    schema: {
      type: "number",
      minimum: -36000,
      maximum: 36000,
      description: "Trim paths: rotation of the visible part along the path, in degrees.",
    },
  },
  copies: {
    effect: "repeater",
    schema: {
      type: "number",
      minimum: 0,
      maximum: 200,
      description: "Repeater: number of copies, the original included.",
    },
  },
  copyOffset: {
    effect: "repeater",
    schema: {
      type: "number",
      minimum: -200,
      maximum: 200,
      description: "Repeater: offset of the first copy, in copies.",
    },
  },
  stepPosition: {
    effect: "repeater",
    schema: pointSchema("Repeater: [x, y] pixels each copy moves from the previous one."),
  },
  stepRotation: {
    effect: "repeater",
    schema: {
      type: "number",
      minimum: -36000,
      maximum: 36000,
      description: "Repeater: degrees each copy turns from the previous one.",
    },
  },
  stepScale: {
    effect: "repeater",
    schema: {
      type: "array",
      items: { type: "number", description: "One factor." },
      minItems: 2,
      maxItems: 2,
      description: "Repeater: [x, y] scale in percent each copy has relative to the previous one.",
    },
  },
  startOpacity: {
    effect: "repeater",
    schema: {
      type: "number",
      minimum: 0,
      maximum: 100,
      description: "Repeater: opacity of the first copy, in percent.",
    },
  },
  endOpacity: {
    effect: "repeater",
    schema: {
      type: "number",
      minimum: 0,
      maximum: 100,
      description: "Repeater: opacity of the last copy, in percent.",
    },
  },
  radius: {
    effect: "roundedCorners",
    schema: { type: "number", minimum: 0, maximum: 10000, description: "Rounded corners: corner radius in pixels." },
  },
  amount: {
    effect: "offsetPath",
    schema: {
      type: "number",
      minimum: -10000,
      maximum: 10000,
      description: "Offset path: distance the path grows outward (negative shrinks), in pixels.",
    },
  },
} satisfies Record<string, { effect: ShapeEffect; schema: JsonSchema }>;

type SettingName = keyof typeof SETTINGS;
type Settings = Partial<Record<SettingName, number | number[]>>;
const SETTING_NAMES = Object.keys(SETTINGS) as SettingName[];
const settingSchemas = Object.fromEntries(SETTING_NAMES.map((name) => [name, SETTINGS[name].schema])) as Record<
  SettingName,
  JsonSchema
>;

function newEffect(effect: ShapeEffect): Record<string, any> {
  switch (effect) {
    case "trimPaths":
      return { ty: "tm", nm: "Trim Paths", s: { a: 0, k: 0 }, e: { a: 0, k: 100 }, o: { a: 0, k: 0 }, m: 1 };
    case "repeater":
      return {
        ty: "rp",
        nm: "Repeater",
        c: { a: 0, k: 3 },
        o: { a: 0, k: 0 },
        m: 1,
        tr: {
          ty: "tr",
          p: { a: 0, k: [100, 0] },
          a: { a: 0, k: [0, 0] },
          s: { a: 0, k: [100, 100] },
          r: { a: 0, k: 0 },
          so: { a: 0, k: 100 },
          eo: { a: 0, k: 100 },
        },
      };
    case "roundedCorners":
      return { ty: "rd", nm: "Round Corners", r: { a: 0, k: 10 } };
    case "offsetPath":
      return { ty: "op", nm: "Offset Path", a: { a: 0, k: 10 }, lj: 1, ml: { a: 0, k: 4 } };
  }
}

/** Where a setting is keyframed; absent for a static value. */
interface KeyframeAt {
  frame: number;
  easing: Easing;
}

function applySettings(item: Record<string, any>, settings: Settings, at?: KeyframeAt): void {
  const set = (target: Record<string, any>, key: string, value: number | number[]) => {
    if (at) {
      setPropertyKeyframe(
        (target[key] ??= { a: 0, k: value }),
        at.frame,
        Array.isArray(value) ? value : [value],
        at.easing,
      );
      return;
    }
    if (isAnimatedProperty(target[key]))
      throw conflict(`That setting of ${item.ln ?? "the effect"} has keyframes; give frame to set a keyframe.`);
    target[key] = { a: 0, k: value };
  };
  for (const [name, value] of Object.entries(settings) as Array<[SettingName, number | number[]]>) {
    switch (name) {
      case "start":
        set(item, "s", value);
        break;
      case "end":
        set(item, "e", value);
        break;
      case "trimOffset":
        set(item, "o", value);
        break;
      case "copies":
        set(item, "c", value);
        break;
      case "copyOffset":
        set(item, "o", value);
        break;
      case "stepPosition":
        set(item.tr, "p", value);
        break;
      case "stepRotation":
        set(item.tr, "r", value);
        break;
      case "stepScale":
        set(item.tr, "s", value);
        break;
      case "startOpacity":
        set(item.tr, "so", value);
        break;
      case "endOpacity":
        set(item.tr, "eo", value);
        break;
      case "radius":
        set(item, "r", value);
        break;
      case "amount":
        set(item, "a", value);
        break;
    }
  }
}

function settingsOf(input: Record<string, unknown>): Settings {
  return Object.fromEntries(
    SETTING_NAMES.filter((name) => input[name] !== undefined).map((name) => [name, input[name]]),
  ) as Settings;
}

function checkSettingsFit(effect: ShapeEffect, settings: Settings): void {
  for (const name of Object.keys(settings) as SettingName[]) {
    if (SETTINGS[name].effect !== effect) throw invalidInput(`${name} does not apply to ${effect}.`);
  }
}

function effectSummary(item: Record<string, any>, layer: LottieLayer) {
  const k = (p: any) =>
    isAnimatedProperty(p)
      ? {
          keyframes: (p.k as any[]).map((f) => ({
            frame: compositionTime(layer, f.t),
            value: Array.isArray(f.s) && f.s.length === 1 ? f.s[0] : f.s,
          })),
        }
      : p?.k;
  const base = { id: item.ln, effect: EFFECT_NAMES[item.ty] };
  switch (item.ty) {
    case "tm":
      return { ...base, start: k(item.s), end: k(item.e), trimOffset: k(item.o) };
    case "rp":
      return {
        ...base,
        copies: k(item.c),
        copyOffset: k(item.o),
        stepPosition: k(item.tr?.p),
        stepRotation: k(item.tr?.r),
        stepScale: k(item.tr?.s),
        startOpacity: k(item.tr?.so),
        endOpacity: k(item.tr?.eo),
      };
    case "rd":
      return { ...base, radius: k(item.r) };
    default:
      return { ...base, amount: k(item.a) };
  }
}

function effectResult(
  services: EditorServices,
  shapeId: string,
  historyIndex: number,
  extra: Record<string, unknown> = {},
) {
  const found = findShapeItem(services.core.activeAnimation!, shapeId);
  return {
    data: {
      ...extra,
      ...(found?.item ? { effect: effectSummary(found.item, found.layer), layerId: found.layer.ln } : {}),
      historyIndex,
    },
  };
}

type AddInput = { layerId: string; effect: ShapeEffect; shapeId?: string } & Settings;

export function addShapeEffectTool(services: EditorServices): ToolDefinition<AddInput> {
  const { core } = services;
  return {
    name: "add_shape_effect",
    description:
      "Add a shape modifier to a shape layer: trim paths (draw a stroke on or off), repeater (copies in a row, ring or fan), rounded corners, or offset path. It acts on the shapes of the group shapeId (or of the whole layer). Settings not given keep their defaults. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: { type: "string", minLength: 1, description: "Id of the shape layer, as get_editor_state lists it." },
        effect: {
          type: "string",
          enum: ["trimPaths", "repeater", "roundedCorners", "offsetPath"],
          description: "Which modifier to add.",
        },
        shapeId: {
          type: "string",
          minLength: 1,
          description: "Id of a group in the layer to add the modifier to; the layer's top level when left out.",
        },
        ...settingSchemas,
      },
      ["layerId", "effect"],
    ),
    examples: [
      { layerId: "L1", effect: "trimPaths", start: 0, end: 40 },
      { layerId: "L1", effect: "repeater", copies: 6, stepRotation: 60, stepPosition: [0, 0] },
      { layerId: "L1", effect: "roundedCorners", radius: 24, shapeId: "S1" },
      { layerId: "L2", effect: "offsetPath", amount: -4 },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const found = findLayerOrThrow(doc.animation, input.layerId);
      if (found.layer.ty !== 4) throw conflict(`Layer ${input.layerId} is not a shape layer.`);
      assertUnlocked(services.core, found.layer.ln);
      const settings = settingsOf(input as Record<string, unknown>);
      checkSettingsFit(input.effect, settings);
      if (input.shapeId !== undefined) {
        const group = findShapeItem(doc.animation, input.shapeId);
        if (!group || group.layer !== found.layer)
          throw notFound(`Layer ${input.layerId} has no shape item with the id ${input.shapeId}.`);
        if (group.item.ty !== "gr") throw conflict(`Shape ${input.shapeId} is not a group.`);
      }
      let index = -1;
      const historyIndex = core.change("Add shape effect", (draft) => {
        const layer = findLayer(draft.animation, input.layerId)!.layer;
        const list: Array<Record<string, any>> = input.shapeId
          ? findShapeItem(draft.animation, input.shapeId)!.item.it
          : (layer.shapes ??= []);
        const item = newEffect(input.effect);
        applySettings(item, settings);
        // Modifiers act on what comes before them; the group's transform stays last.
        const transformAt = list.findIndex((i) => i.ty === "tr");
        index = transformAt < 0 ? list.length : transformAt;
        list.splice(index, 0, item);
      });
      const layer = findLayer(core.activeAnimation!, input.layerId)!.layer;
      const list: Array<Record<string, any>> = input.shapeId
        ? findShapeItem(core.activeAnimation!, input.shapeId)!.item.it
        : layer.shapes;
      const id = list[index].ln!;
      return effectResult(services, id, historyIndex, { createdShapeId: id, shapes: summarizeShapes(layer.shapes) });
    },
  };
}

type UpdateInput = { shapeId: string; frame?: number; easing?: Easing } & Settings;

export function updateShapeEffectTool(services: EditorServices): ToolDefinition<UpdateInput> {
  const { core } = services;
  return {
    name: "update_shape_effect",
    description:
      "Change the settings of a shape modifier (trim paths, repeater, rounded corners, offset path) by its id; with frame, the settings given become keyframes at that frame (for example trim paths end 0 at one frame and 100 at a later one draws a stroke on). One undoable step.",
    inputSchema: objectSchema(
      {
        shapeId: {
          type: "string",
          minLength: 1,
          description: "Id of the modifier, as add_shape_effect or get_layer_detail gives it.",
        },
        ...settingSchemas,
        ...keyframeAtSchemas(
          "Frame at which to keyframe the settings given; they are set as static values when left out.",
        ),
      },
      ["shapeId"],
    ),
    examples: [
      { shapeId: "S4", end: 100 },
      { shapeId: "S5", copies: 8, stepScale: [90, 90], endOpacity: 20 },
      { shapeId: "S4", end: 0, frame: 0, easing: "easeOut" },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const found = findShapeItem(doc.animation, input.shapeId);
      if (!found) throw notFound(`No shape item has the id ${input.shapeId}.`);
      const effect = EFFECT_NAMES[found.item.ty];
      if (!effect) throw conflict(`Shape ${input.shapeId} is not a shape modifier.`);
      assertUnlocked(services.core, found.layer.ln);
      const settings = settingsOf(input as Record<string, unknown>);
      if (Object.keys(settings).length === 0) throw invalidInput("Give at least one setting to change.");
      checkSettingsFit(effect, settings);
      if (input.easing !== undefined && input.frame === undefined)
        throw invalidInput("easing needs frame: it is the easing of a keyframe.");
      if (input.frame !== undefined) assertFramesInComposition(doc.animation, [input.frame], (f) => `frame ${f} is`);
      const at =
        input.frame === undefined
          ? undefined
          : { frame: layerTime(found.layer, input.frame), easing: input.easing ?? "easeInOut" };
      applySettings(JSON.parse(JSON.stringify(found.item)), settings, at); // refuses keyframed settings before anything changes
      const historyIndex = core.change(at ? "Keyframe shape effect" : "Update shape effect", (draft) =>
        applySettings(findShapeItem(draft.animation, input.shapeId)!.item, settings, at),
      );
      return effectResult(services, input.shapeId, historyIndex);
    },
  };
}

export function removeShapeEffectTool(services: EditorServices): ToolDefinition<{ shapeId: string }> {
  const { core } = services;
  return {
    name: "remove_shape_effect",
    description:
      "Remove a shape modifier (trim paths, repeater, rounded corners, offset path) by its id. One undoable step.",
    inputSchema: objectSchema(
      { shapeId: { type: "string", minLength: 1, description: "Id of the modifier to remove." } },
      ["shapeId"],
    ),
    examples: [{ shapeId: "S4" }],
    run({ shapeId }) {
      const { doc } = requireDocument(core);
      const found = findShapeItem(doc.animation, shapeId);
      if (!found) throw notFound(`No shape item has the id ${shapeId}.`);
      if (!EFFECT_NAMES[found.item.ty]) throw conflict(`Shape ${shapeId} is not a shape modifier.`);
      assertUnlocked(services.core, found.layer.ln);
      const layerId = found.layer.ln!;
      const historyIndex = core.change("Remove shape effect", (draft) => {
        const target = findShapeItem(draft.animation, shapeId)!;
        target.list.splice(target.list.indexOf(target.item), 1);
      });
      return {
        data: {
          removedShapeId: shapeId,
          layerId,
          shapes: summarizeShapes(findLayer(core.activeAnimation!, layerId)!.layer.shapes),
          historyIndex,
        },
      };
    },
  };
}
