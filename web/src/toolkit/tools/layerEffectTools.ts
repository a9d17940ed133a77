import {
  findLayer,
  hexToRgba,
  isAnimatedProperty,
  layerTime,
  rgbaToHex,
  setPropertyKeyframe,
  type Easing,
} from "../../editor/layers";
import type { LottieAnimation, LottieLayer } from "../../editor/lottie";
import type { JsonSchema } from "../schema";
import { conflict, invalidInput, notFound, type ToolDefinition } from "../types";
import {
  keyframeAtSchemas,
  assertFramesInComposition,
  assertUnlocked,
  colorSchema,
  findLayerOrThrow,
  objectSchema,
  requireDocument,
  type EditorServices,
} from "./common";

type LayerEffect = "dropShadow" | "blur" | "fill" | "tint";

/** Lottie's effect type numbers and the names renderers know them by. */
const KINDS: Record<LayerEffect, { ty: number; nm: string; mn: string }> = {
  dropShadow: { ty: 25, nm: "Drop Shadow", mn: "ADBE Drop Shadow" },
  blur: { ty: 29, nm: "Gaussian Blur", mn: "ADBE Gaussian Blur 2" },
  fill: { ty: 21, nm: "Fill", mn: "ADBE Fill" },
  tint: { ty: 20, nm: "Tint", mn: "ADBE Tint" },
};
const BY_TYPE = new Map<number, LayerEffect>(
  Object.entries(KINDS).map(([name, kind]) => [kind.ty, name as LayerEffect]),
);

/** A setting: its effect, the index of its value in the effect's list, and how the value is stored. */
interface Setting {
  effect: LayerEffect;
  index: number;
  schema: JsonSchema;
  toLottie: (value: any) => unknown;
  fromLottie: (value: any) => unknown;
}

const color = (value: string) => [...hexToRgba(value).slice(0, 3), 1];
const same = (value: unknown) => value;
const DIMENSIONS = ["both", "horizontal", "vertical"] as const;

const SETTINGS = {
  shadowColor: {
    effect: "dropShadow",
    index: 0,
    schema: colorSchema('Drop shadow: shadow colour, "#RRGGBB".'),
    toLottie: color,
    fromLottie: rgbaToHex,
  },
  shadowOpacity: {
    effect: "dropShadow",
    index: 1,
    schema: { type: "number", minimum: 0, maximum: 100, description: "Drop shadow: opacity in percent." },
    toLottie: (v: number) => Math.round((v / 100) * 255),
    fromLottie: (v: number) => Math.round((v / 255) * 1000) / 10,
  },
  direction: {
    effect: "dropShadow",
    index: 2,
    schema: {
      type: "number",
      minimum: -36000,
      maximum: 36000,
      description: "Drop shadow: direction in degrees, 0 straight up, clockwise.",
    },
    toLottie: same,
    fromLottie: same,
  },
  distance: {
    effect: "dropShadow",
    index: 3,
    schema: {
      type: "number",
      minimum: 0,
      maximum: 10000,
      description: "Drop shadow: distance from the layer in pixels.",
    },
    toLottie: same,
    fromLottie: same,
  },
  softness: {
    effect: "dropShadow",
    index: 4,
    schema: { type: "number", minimum: 0, maximum: 1000, description: "Drop shadow: blur of the shadow in pixels." },
    toLottie: same,
    fromLottie: same,
  },
  blurriness: {
    effect: "blur",
    index: 0,
    schema: { type: "number", minimum: 0, maximum: 1000, description: "Blur: strength in pixels." },
    toLottie: same,
    fromLottie: same,
  },
  dimensions: {
    effect: "blur",
    index: 1,
    schema: {
      type: "string",
      enum: DIMENSIONS,
      description: "Blur: blur in both directions, only horizontally or only vertically.",
    },
    toLottie: (v: (typeof DIMENSIONS)[number]) => DIMENSIONS.indexOf(v) + 1,
    fromLottie: (v: number) => DIMENSIONS[v - 1] ?? "both",
  },
  fillColor: {
    effect: "fill",
    index: 2,
    schema: colorSchema('Fill: colour that replaces the layer\'s colours, "#RRGGBB".'),
    toLottie: color,
    fromLottie: rgbaToHex,
  },
  fillOpacity: {
    effect: "fill",
    index: 6,
    schema: { type: "number", minimum: 0, maximum: 100, description: "Fill: opacity of the fill colour in percent." },
    toLottie: (v: number) => v / 100,
    fromLottie: (v: number) => Math.round(v * 1000) / 10,
  },
  blackTo: {
    effect: "tint",
    index: 0,
    schema: colorSchema('Tint: colour the darkest tones become, "#RRGGBB".'),
    toLottie: color,
    fromLottie: rgbaToHex,
  },
  whiteTo: {
    effect: "tint",
    index: 1,
    schema: colorSchema('Tint: colour the lightest tones become, "#RRGGBB".'),
    toLottie: color,
    fromLottie: rgbaToHex,
  },
  tintAmount: {
    effect: "tint",
    index: 2,
    schema: { type: "number", minimum: 0, maximum: 100, description: "Tint: strength in percent." },
    toLottie: same,
    fromLottie: same,
  },
} satisfies Record<string, Setting>;

type SettingName = keyof typeof SETTINGS;
const SETTING_NAMES = Object.keys(SETTINGS) as SettingName[];
const settingSchemas = Object.fromEntries(SETTING_NAMES.map((name) => [name, SETTINGS[name].schema])) as Record<
  SettingName,
  JsonSchema
>;

function value(ty: number, nm: string, k: unknown, ix: number) {
  return { ty, nm, mn: "", ix, v: { a: 0, k } };
}

function newEffect(effect: LayerEffect): Record<string, any> {
  const kind = KINDS[effect];
  const ef =
    effect === "dropShadow"
      ? [
          value(2, "Shadow Color", [0, 0, 0, 1], 1),
          value(0, "Opacity", 128, 2),
          value(1, "Direction", 135, 3),
          value(0, "Distance", 10, 4),
          value(0, "Softness", 10, 5),
          value(7, "Shadow Only", 0, 6),
        ]
      : effect === "blur"
        ? [value(0, "Blurriness", 10, 1), value(7, "Blur Dimensions", 1, 2), value(7, "Repeat Edge Pixels", 0, 3)]
        : effect === "fill"
          ? [
              value(10, "Fill Mask", 0, 1),
              value(7, "All Masks", 0, 2),
              value(2, "Color", [1, 0, 0, 1], 3),
              value(7, "Invert", 0, 4),
              value(0, "Horizontal Feather", 0, 5),
              value(0, "Vertical Feather", 0, 6),
              value(0, "Opacity", 1, 7),
            ]
          : [
              value(2, "Map Black To", [0, 0, 0, 1], 1),
              value(2, "Map White To", [1, 1, 1, 1], 2),
              value(0, "Amount to Tint", 100, 3),
            ];
  return { ty: kind.ty, nm: kind.nm, mn: kind.mn, ix: 1, en: 1, ef };
}

function settingsOf(input: Record<string, unknown>): Array<[SettingName, unknown]> {
  return SETTING_NAMES.filter((name) => input[name] !== undefined).map((name) => [name, input[name]]);
}

function checkFit(effect: LayerEffect, settings: Array<[SettingName, unknown]>): void {
  for (const [name] of settings)
    if (SETTINGS[name].effect !== effect) throw invalidInput(`${name} does not apply to ${effect}.`);
}

/** Where settings are keyframed; absent for static values. */
interface KeyframeAt {
  frame: number;
  easing: Easing;
}

function apply(item: Record<string, any>, settings: Array<[SettingName, unknown]>, at?: KeyframeAt): void {
  for (const [name, v] of settings) {
    const setting = SETTINGS[name];
    const slot = item.ef?.[setting.index];
    if (!slot) throw conflict(`Effect ${item.ln} does not have the ${name} setting this editor expects.`);
    const lottie: unknown = setting.toLottie(v as never);
    if (at) {
      setPropertyKeyframe(
        (slot.v ??= { a: 0, k: lottie }),
        at.frame,
        Array.isArray(lottie) ? lottie : [lottie],
        at.easing,
      );
      continue;
    }
    if (isAnimatedProperty(slot.v))
      throw conflict(`${name} of effect ${item.ln} has keyframes; give frame to set a keyframe.`);
    slot.v = { a: 0, k: lottie };
  }
}

export function summarizeEffect(item: Record<string, any>) {
  const effect = BY_TYPE.get(item.ty);
  const summary: Record<string, unknown> = {
    id: item.ln,
    effect: effect ?? "unsupported",
    name: item.nm ?? "",
    enabled: item.en !== 0,
  };
  if (effect) {
    for (const name of SETTING_NAMES) {
      const setting = SETTINGS[name];
      if (setting.effect !== effect) continue;
      const slot = item.ef?.[setting.index];
      summary[name] = isAnimatedProperty(slot?.v) ? "animated" : slot ? setting.fromLottie(slot.v?.k) : null;
    }
  }
  return summary;
}

function locateEffect(anim: LottieAnimation, effectId: string): { layer: LottieLayer; index: number } | null {
  for (const layer of anim.layers) {
    const index = Array.isArray(layer.ef) ? layer.ef.findIndex((e: any) => e?.ln === effectId) : -1;
    if (index >= 0) return { layer, index };
  }
  return null;
}

function effectsOf(services: EditorServices, layerId: string) {
  const layer = findLayer(services.core.activeAnimation!, layerId)!.layer;
  return (layer.ef ?? []).map(summarizeEffect);
}

type AddInput = { layerId: string; effect: LayerEffect } & Partial<Record<SettingName, unknown>>;
type UpdateInput = { effectId: string; enabled?: boolean; frame?: number; easing?: Easing } & Partial<
  Record<SettingName, unknown>
>;

export function addLayerEffectTool(services: EditorServices): ToolDefinition<AddInput> {
  const { core } = services;
  return {
    name: "add_layer_effect",
    description:
      "Add an effect to a layer: dropShadow, blur (Gaussian), fill (recolour the whole layer) or tint (map dark and light tones to two colours). Effects apply in list order. Settings not given keep their defaults. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: { type: "string", minLength: 1, description: "Id of the layer, as get_editor_state lists it." },
        effect: { type: "string", enum: ["dropShadow", "blur", "fill", "tint"], description: "Which effect to add." },
        ...settingSchemas,
      },
      ["layerId", "effect"],
    ),
    examples: [
      { layerId: "L1", effect: "dropShadow", distance: 12, softness: 18, shadowOpacity: 40 },
      { layerId: "L1", effect: "blur", blurriness: 8, dimensions: "horizontal" },
      { layerId: "L2", effect: "fill", fillColor: "#FFFFFF" },
      { layerId: "L2", effect: "tint", blackTo: "#101820", whiteTo: "#F2C97C", tintAmount: 60 },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const found = findLayerOrThrow(doc.animation, input.layerId);
      assertUnlocked(services.core, found.layer.ln);
      if (found.layer.ty === 3)
        throw conflict(`Layer ${input.layerId} is a null layer, which draws nothing to apply an effect to.`);
      const settings = settingsOf(input as Record<string, unknown>);
      checkFit(input.effect, settings);
      const historyIndex = core.change("Add layer effect", (draft) => {
        const layer = findLayer(draft.animation, input.layerId)!.layer;
        const item = newEffect(input.effect);
        apply(item, settings);
        (layer.ef ??= []).push(item);
        layer.ef.forEach((e: any, i: number) => (e.ix = i + 1));
      });
      const effects = effectsOf(services, input.layerId);
      return { data: { layerId: input.layerId, createdEffectId: effects.at(-1)!.id, effects, historyIndex } };
    },
  };
}

export function updateLayerEffectTool(services: EditorServices): ToolDefinition<UpdateInput> {
  const { core } = services;
  return {
    name: "update_layer_effect",
    description:
      "Change a layer effect's settings, or switch it off and on with enabled, by its id; with frame, the settings given become keyframes at that frame (a blur that sharpens, a shadow that grows). One undoable step.",
    inputSchema: objectSchema(
      {
        effectId: {
          type: "string",
          minLength: 1,
          description: "Id of the effect, as add_layer_effect or get_layer_detail gives it.",
        },
        enabled: { type: "boolean", description: "False switches the effect off without removing it." },
        ...settingSchemas,
        ...keyframeAtSchemas(
          "Frame at which to keyframe the settings given; they are set as static values when left out.",
        ),
      },
      ["effectId"],
    ),
    examples: [
      { effectId: "E1", distance: 20 },
      { effectId: "E2", enabled: false },
      { effectId: "E3", tintAmount: 100, whiteTo: "#FFFFFF" },
      { effectId: "E4", blurriness: 0, frame: 20, easing: "easeOut" },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const found = locateEffect(doc.animation, input.effectId);
      if (!found) throw notFound(`No layer effect has the id ${input.effectId}.`);
      assertUnlocked(services.core, found.layer.ln);
      const item = found.layer.ef[found.index];
      const effect = BY_TYPE.get(item.ty);
      const settings = settingsOf(input as Record<string, unknown>);
      if (settings.length === 0 && input.enabled === undefined)
        throw invalidInput("Give at least one setting to change.");
      if (input.easing !== undefined && input.frame === undefined)
        throw invalidInput("easing needs frame: it is the easing of a keyframe.");
      if (input.frame !== undefined && settings.length === 0) throw invalidInput("frame needs a setting to keyframe.");
      if (input.frame !== undefined) assertFramesInComposition(doc.animation, [input.frame], (f) => `frame ${f} is`);
      const at =
        input.frame === undefined
          ? undefined
          : { frame: layerTime(found.layer, input.frame), easing: input.easing ?? "easeInOut" };
      if (settings.length > 0) {
        if (!effect) throw conflict(`Effect ${input.effectId} is of a kind this editor cannot change.`);
        checkFit(effect, settings);
        apply(JSON.parse(JSON.stringify(item)), settings, at); // refuses before anything changes
      }
      const layerId = found.layer.ln!;
      const historyIndex = core.change("Update layer effect", (draft) => {
        const target = locateEffect(draft.animation, input.effectId)!;
        const e = target.layer.ef[target.index];
        apply(e, settings, at);
        if (input.enabled !== undefined) e.en = input.enabled ? 1 : 0;
      });
      return { data: { layerId, effects: effectsOf(services, layerId), historyIndex } };
    },
  };
}

export function removeLayerEffectTool(services: EditorServices): ToolDefinition<{ effectId: string }> {
  const { core } = services;
  return {
    name: "remove_layer_effect",
    description: "Remove a layer effect by its id. One undoable step.",
    inputSchema: objectSchema(
      { effectId: { type: "string", minLength: 1, description: "Id of the effect to remove." } },
      ["effectId"],
    ),
    examples: [{ effectId: "E1" }],
    run({ effectId }) {
      const { doc } = requireDocument(core);
      const found = locateEffect(doc.animation, effectId);
      if (!found) throw notFound(`No layer effect has the id ${effectId}.`);
      assertUnlocked(services.core, found.layer.ln);
      const layerId = found.layer.ln!;
      const historyIndex = core.change("Remove layer effect", (draft) => {
        const target = locateEffect(draft.animation, effectId)!;
        target.layer.ef.splice(target.index, 1);
        if (target.layer.ef.length === 0) delete target.layer.ef;
        else target.layer.ef.forEach((e: any, i: number) => (e.ix = i + 1));
      });
      return { data: { removedEffectId: effectId, layerId, effects: effectsOf(services, layerId), historyIndex } };
    },
  };
}
