import { imageSize } from "../../editor/imageInfo";
import { importSvg } from "../../editor/svgImport";
import { isAnimated, readProperty, setStatic, shapeLayer } from "../../editor/layers";
import type { LottieLayer } from "../../editor/lottie";
import { centreOf, defaultTransform, embeddedImage, imageLayerOf, newAssetId } from "../../editor/model/build";
import { imageAssetOf, replacePicture, setImageScale } from "../../editor/model/images";
import { addOnTop, layerById as findLayer } from "../../editor/model/stack";
import { conflict, invalidInput, notFound, type ToolDefinition } from "../types";
import {
  assertUnlocked,
  findLayerOrThrow,
  objectSchema,
  pointSchema,
  requireDocument,
  type EditorServices,
} from "./common";

/** Images are embedded into the animation; keep one within what an agent can send. */
const MAX_IMAGE_BASE64 = 8_000_000;
const DATA_URL_PREFIX = /^data:(image\/(?:png|jpeg));base64,/;
const DATA_URL_PREFIX_MAX = "data:image/jpeg;base64,".length;

const imageFields = {
  data: {
    type: "string",
    minLength: 8,
    maxLength: MAX_IMAGE_BASE64 + DATA_URL_PREFIX_MAX,
    pattern: "^(?:data:image/(?:png|jpeg);base64,)?[A-Za-z0-9+/]+={0,2}$",
    description: "The image file as base64 text; a data:image/png;base64, (or image/jpeg) prefix is accepted.",
  },
  mimeType: { type: "string", enum: ["image/png", "image/jpeg"], description: "The image's file type." },
} as const;

/** A static [x, y] property of the layer, or undefined while it has keyframes. */
function staticValue(layer: LottieLayer, property: "scale" | "position"): number[] | undefined {
  const read = readProperty(layer, property);
  return read.animated ? undefined : (read.value as number[]);
}

/** The bare base64 text of `data` (a data: URL prefix taken off) and the picture's pixel size. */
function readImage(data: string, mimeType: "image/png" | "image/jpeg") {
  const prefix = DATA_URL_PREFIX.exec(data);
  if (prefix && prefix[1] !== mimeType)
    throw invalidInput(`data is a data: URL of ${prefix[1]}, but mimeType is ${mimeType}.`);
  const base64 = prefix ? data.slice(prefix[0].length) : data;
  if (base64.length > MAX_IMAGE_BASE64)
    throw invalidInput(`data must be at most ${MAX_IMAGE_BASE64} characters of base64 text.`);
  const size = imageSize(base64, mimeType);
  if (!size || size.width < 1 || size.height < 1)
    throw invalidInput(`data is not a readable ${mimeType === "image/png" ? "PNG" : "JPEG"} image.`);
  return { base64, size };
}

export function addImageLayerTool(services: EditorServices): ToolDefinition<{
  data: string;
  mimeType: "image/png" | "image/jpeg";
  name?: string;
  position?: number[];
  width?: number;
}> {
  const { core } = services;
  return {
    name: "add_image_layer",
    description:
      "Add a PNG or JPEG picture as an image layer on top of the stack, embedded in the animation. It is centred on position at its own pixel size, or scaled to width (the height follows). One undoable step.",
    inputSchema: objectSchema(
      {
        ...imageFields,
        name: { type: "string", minLength: 1, maxLength: 200, description: "Layer name shown in the layer list." },
        position: pointSchema("[x, y] centre in composition pixels; defaults to the composition's centre."),
        width: {
          type: "number",
          minimum: 1,
          maximum: 16384,
          description: "Width to show the picture at, in pixels; its own width when left out.",
        },
      },
      ["data", "mimeType"],
    ),
    examples: [
      {
        data: "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
        mimeType: "image/png",
      },
      {
        data: "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
        mimeType: "image/png",
        name: "Logo",
        position: [200, 120],
        width: 320,
      },
    ],
    async run(input, { checkpoint }) {
      requireDocument(core);
      const { base64, size } = readImage(input.data, input.mimeType);
      await checkpoint();
      const scale = input.width ? (input.width / size.width) * 100 : 100;
      const historyIndex = core.change("Add image layer", (draft) => {
        const anim = draft.animation;
        const picture = embeddedImage(newAssetId(anim, "image"), input.mimeType, base64, size);
        (anim.assets ??= []).push(picture);
        const position = (input.position as [number, number]) ?? centreOf(anim);
        addOnTop(
          anim,
          imageLayerOf(input.name ?? "Image", picture, position, scale, { ip: anim.ip, op: anim.op, st: 0 }),
        );
      });
      const layer = core.activeAnimation!.layers[0];
      return {
        data: {
          createdLayerId: layer.ln,
          imageSize: size,
          scale: Math.round(scale * 1000) / 1000,
          layers: core.layerSummaries().slice(0, 1),
          historyIndex,
        },
      };
    },
  };
}

export function replaceImageTool(
  services: EditorServices,
): ToolDefinition<{ layerId: string; data: string; mimeType: "image/png" | "image/jpeg"; keepSize?: boolean }> {
  const { core } = services;
  return {
    name: "replace_image",
    description:
      "Replace the picture of an image layer, keeping its position, timing and keyframes. With keepSize (the default) the new picture is scaled to the old one's shown width. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: { type: "string", minLength: 1, description: "Id of the image layer." },
        ...imageFields,
        keepSize: {
          type: "boolean",
          description: "Scale the new picture to the width the old one was shown at; defaults to true.",
        },
      },
      ["layerId", "data", "mimeType"],
    ),
    examples: [
      {
        layerId: "L4",
        data: "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
        mimeType: "image/png",
        keepSize: false,
      },
    ],
    async run({ layerId, data, mimeType, keepSize = true }, { checkpoint }) {
      const { base64, size } = readImage(data, mimeType);
      await checkpoint();
      const { doc } = requireDocument(core);
      const found = findLayerOrThrow(doc.animation, layerId);
      if (found.layer.ty !== 2) throw conflict(`Layer ${layerId} is not an image layer.`);
      assertUnlocked(core, layerId);
      if (!imageAssetOf(doc.animation, found.layer))
        throw notFound(`Layer ${layerId} refers to an image that is not in the animation.`);
      if (keepSize && (isAnimated(found.layer, "scale") || isAnimated(found.layer, "anchor"))) {
        throw conflict(`The scale or anchor of ${layerId} is animated; set keepSize to false.`);
      }
      const historyIndex = core.change("Replace image", (draft) => {
        replacePicture(draft.animation, findLayer(draft.animation, layerId)!.layer, mimeType, base64, size, keepSize);
      });
      return { data: { layerId, imageSize: size, historyIndex } };
    },
  };
}

export function importSvgTool(
  services: EditorServices,
): ToolDefinition<{ svg: string; name?: string; position?: number[]; width?: number }> {
  const { core } = services;
  return {
    name: "import_svg",
    description:
      "Import SVG text as one editable shape layer on top of the stack: every path, rect, circle, ellipse, line, polyline and polygon becomes a shape group with its fill and stroke, transforms applied. Gradients, text, images, clip paths and CSS style sheets are skipped and counted. One undoable step.",
    inputSchema: objectSchema(
      {
        svg: { type: "string", minLength: 10, maxLength: 2_000_000, description: "The SVG document as text." },
        name: { type: "string", minLength: 1, maxLength: 200, description: 'Layer name; defaults to "SVG".' },
        position: pointSchema(
          "[x, y] where the drawing's centre goes, in composition pixels; defaults to the composition's centre.",
        ),
        width: {
          type: "number",
          minimum: 1,
          maximum: 16384,
          description: "Width to show the drawing at, in pixels; its own width when left out.",
        },
      },
      ["svg"],
    ),
    examples: [
      {
        svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="#2F6BFF"/></svg>',
      },
      {
        svg: '<svg width="100" height="100"><rect width="100" height="50" fill="red"/></svg>',
        name: "Badge",
        position: [540, 540],
        width: 300,
      },
    ],
    async run(input, { checkpoint }) {
      requireDocument(core);
      let imported;
      try {
        imported = importSvg(input.svg, input.width);
      } catch (error) {
        throw invalidInput(`svg: ${error instanceof Error ? error.message : String(error)}`);
      }
      if (imported.groups.length === 0) throw invalidInput("svg has no shapes this editor can import.");
      await checkpoint();
      requireDocument(core);
      const historyIndex = core.change("Import SVG", (draft) => {
        const anim = draft.animation;
        const ks = defaultTransform((input.position as [number, number]) ?? centreOf(anim));
        ks.a = { a: 0, k: [imported.width / 2, imported.height / 2, 0] };
        addOnTop(anim, shapeLayer(anim, { name: input.name ?? "SVG", ks, shapes: imported.groups }));
      });
      const layer = core.activeAnimation!.layers[0];
      return {
        data: {
          createdLayerId: layer.ln,
          size: { width: imported.width, height: imported.height },
          groups: imported.groups.length,
          skipped: imported.skipped,
          historyIndex,
        },
      };
    },
  };
}

export function editImageLayerTool(services: EditorServices): ToolDefinition<{
  layerId: string;
  fit?: "contain" | "cover" | "stretch";
  width?: number;
  height?: number;
  position?: number[];
}> {
  const { core } = services;
  return {
    name: "edit_image_layer",
    description:
      "Size and place an image layer: fit it to the active composition (contain shows all of it, cover fills the frame, stretch fills it exactly), or give the width and/or height to show it at (one keeps the proportions), and optionally its centre. One undoable step.",
    inputSchema: objectSchema(
      {
        layerId: { type: "string", minLength: 1, description: "Id of the image layer." },
        fit: {
          type: "string",
          enum: ["contain", "cover", "stretch"],
          description: "Fit the picture to the composition and centre it.",
        },
        width: { type: "number", minimum: 1, maximum: 16384, description: "Width to show the picture at, in pixels." },
        height: {
          type: "number",
          minimum: 1,
          maximum: 16384,
          description: "Height to show the picture at, in pixels.",
        },
        position: pointSchema("[x, y] centre of the picture in composition pixels."),
      },
      ["layerId"],
    ),
    examples: [
      { layerId: "L4", fit: "cover" },
      { layerId: "L4", width: 320, position: [200, 150] },
      { layerId: "L4", width: 100, height: 300 },
    ],
    run({ layerId, fit, width, height, position }) {
      const { doc } = requireDocument(core);
      const found = findLayerOrThrow(doc.animation, layerId);
      if (found.layer.ty !== 2) throw conflict(`Layer ${layerId} is not an image layer.`);
      assertUnlocked(core, layerId);
      if (fit && (width !== undefined || height !== undefined))
        throw invalidInput("fit cannot be combined with width or height.");
      if (!fit && width === undefined && height === undefined && position === undefined)
        throw invalidInput("Give fit, width, height or position.");
      const asset = imageAssetOf(doc.animation, found.layer);
      if (!asset) throw notFound(`Layer ${layerId} refers to an image that is not in the animation.`);
      const animated = (property: "scale" | "anchor" | "position") => isAnimated(found.layer, property);
      const sizing = fit !== undefined || width !== undefined || height !== undefined;
      if (
        (sizing && (animated("scale") || animated("anchor"))) ||
        ((position !== undefined || fit) && animated("position"))
      ) {
        throw conflict(`The transform of ${layerId} is animated; change it with the keyframe tools.`);
      }
      const comp = doc.animation;
      const w = asset.w as number;
      const h = asset.h as number;
      let scale: [number, number] | null = null;
      if (fit === "stretch") scale = [(comp.w / w) * 100, (comp.h / h) * 100];
      else if (fit) {
        const k = (fit === "contain" ? Math.min : Math.max)(comp.w / w, comp.h / h) * 100;
        scale = [k, k];
      } else if (width !== undefined && height !== undefined) scale = [(width / w) * 100, (height / h) * 100];
      else if (width !== undefined) scale = [(width / w) * 100, (width / w) * 100];
      else if (height !== undefined) scale = [(height / h) * 100, (height / h) * 100];
      const centre = fit ? [comp.w / 2, comp.h / 2] : position;
      const historyIndex = core.change("Edit image layer", (draft) => {
        const layer = findLayer(draft.animation, layerId)!.layer;
        if (scale) setImageScale(layer, asset, scale);
        if (centre) setStatic(layer, "position", centre);
      });
      const layer = findLayer(core.activeAnimation!, layerId)!.layer;
      const s = staticValue(layer, "scale") ?? [100, 100];
      const round = (v: number) => Math.round(v * 100) / 100;
      return {
        data: {
          layerId,
          shownSize: { width: round((w * s[0]) / 100), height: round((h * s[1]) / 100) },
          position: staticValue(layer, "position"),
          historyIndex,
        },
      };
    },
  };
}
