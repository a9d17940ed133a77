// Agent jobs whose captures must match what lottie-web (an independent
// player, in headless Chromium) draws of the document the page saved: a title
// card (fading, rising, parented and rotated text), a precomp shifted in time
// (captured inside and outside), masks with a track matte, and shape motion
// (a growing rectangle, a morphing path, a curved motion path), and large text
// in both of the page's faces. Replayed through the page in the web view and
// through the real app over MCP.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { decodePng, differingShare, inkPixels, playerFrames } from "./harness.mjs";

const require = createRequire(import.meta.url);
const { LottieValidator, get_schema_path } = require("@lottie-animation-community/lottie-specs/src/validator-node.js");
const schema = new LottieValidator(
  require("ajv/dist/2020").default,
  JSON.parse(readFileSync(get_schema_path(), "utf8")),
);

/** A pixel differs when a channel is off by more than this (edges are smoothed differently by the two players). */
const CHANNEL_TOLERANCE = 48;
/** Share of differing pixels allowed: anti-aliased edges and glyph hinting, never a shape moved, missing or doubled. */
const SHARE_TOLERANCE = 0.01;
/** Drawn pixels may differ in count by this share: a text shown twice or not at all is far off. */
const INK_TOLERANCE = 0.05;
const BACKGROUND = "#101820";

const title = [
  ["new_animation", { name: "Title card", width: 640, height: 360, background: BACKGROUND }],
  ["add_text_layer", { text: "Hello", fontSize: 72, color: "#FFFFFF", position: [320, 200] }],
  [
    "add_keyframes",
    {
      layerId: "L1",
      property: "opacity",
      keyframes: [
        { frame: 0, value: 0 },
        { frame: 20, value: 100 },
      ],
    },
  ],
  [
    "add_keyframes",
    {
      layerId: "L1",
      property: "position",
      keyframes: [
        { frame: 0, value: [320, 260] },
        { frame: 20, value: [320, 200], easing: "easeOut" },
      ],
    },
  ],
  ["add_null_layer", { name: "Rig", position: [160, 300] }],
  ["add_text_layer", { text: "Sub\ntitle", fontSize: 36, color: "#FFB000", position: [0, 0], justify: "left" }],
  ["set_layer_parent", { layerId: "L3", parentId: "L2" }],
  ["update_layer", { layerId: "L3", position: [40, -60], rotation: -20, scale: [150, 150] }],
  ["set_transform_keyframe", { layerId: "L2", property: "position", frame: 0, value: [100, 330] }],
  ["set_transform_keyframe", { layerId: "L2", property: "position", frame: 30, value: [200, 300] }],
  ["preview", { action: "capture", frame: 0 }],
  ["preview", { action: "capture", frame: 10 }],
  ["preview", { action: "capture", frame: 30 }],
];

const precomp = [
  ["new_animation", { name: "Precomp", width: 640, height: 360, background: BACKGROUND }],
  ["add_shape_layer", { shape: "ellipse", size: [80, 80], fill: "#2F6BFF", position: [100, 180] }],
  [
    "add_keyframes",
    {
      layerId: "L1",
      property: "position",
      keyframes: [
        { frame: 0, value: [100, 180] },
        { frame: 20, value: [540, 180] },
      ],
    },
  ],
  ["add_shape_layer", { shape: "rectangle", size: [60, 60], fill: "#FF3366", position: [320, 80] }],
  ["precompose_layers", { layerIds: ["L1", "L2"], name: "Inner" }],
  ["set_precomp_time", { layerId: "L3", timeOffset: 30 }],
  ["update_layer", { layerId: "L3", scale: [50, 50], position: [320, 180] }],
  ["enter_precomp", { layerId: "L3" }],
  ["preview", { action: "capture", frame: 0 }],
  ["preview", { action: "capture", frame: 20 }],
  ["exit_precomp", {}],
  ["preview", { action: "capture", frame: 50 }],
];

const masks = [
  ["new_animation", { name: "Masks", width: 640, height: 360, background: BACKGROUND }],
  ["add_shape_layer", { shape: "rectangle", size: [400, 240], fill: "#2F6BFF" }],
  ["add_layer_mask", { layerId: "L1", shape: "ellipse", position: [200, 120], size: [260, 200], expansion: 20 }],
  ["add_layer_mask", { layerId: "L1", shape: "rectangle", position: [200, 120], size: [80, 300], mode: "subtract" }],
  ["add_shape_layer", { shape: "star", size: [200, 200], fill: "#FFB000", position: [320, 180] }],
  ["add_shape_layer", { shape: "ellipse", size: [160, 160], fill: "#FFFFFF", position: [360, 180] }],
  ["set_track_matte", { layerId: "L2", matteLayerId: "L3", mode: "alpha" }],
  ["set_transform_keyframe", { layerId: "L1", property: "rotation", frame: 0, value: 0 }],
  ["set_transform_keyframe", { layerId: "L1", property: "rotation", frame: 40, value: 90 }],
  ["preview", { action: "capture", frame: 0 }],
  ["preview", { action: "capture", frame: 20 }],
];

const triangle = [{ point: [400, 60] }, { point: [560, 60] }, { point: [480, 170] }];
const petal = [
  { point: [400, 60], outTangent: [40, -50] },
  { point: [560, 60], inTangent: [-40, -50] },
  { point: [480, 200], inTangent: [40, 0], outTangent: [-40, 0] },
];

const motion = [
  ["new_animation", { name: "Motion", width: 640, height: 360, background: BACKGROUND }],
  // A rectangle that grows, a triangle that morphs, and a dot on a curved path on a layer shifted by 10 frames.
  ["add_shape_layer", { shape: "rectangle", size: [20, 20], fill: "#2F6BFF", position: [150, 90] }],
  // Both ends keyed: lottie-web cannot play a property that has a single keyframe.
  ["set_shape_geometry", { shapeId: "S2", size: [20, 20], cornerRadius: 4, frame: 0, easing: "easeOut" }],
  ["set_shape_geometry", { shapeId: "S2", size: [220, 90], cornerRadius: 20, frame: 20 }],
  ["add_pen_path", { nodes: triangle, closed: true, fill: "#FF3366" }],
  ["update_path_nodes", { shapeId: "S6", nodes: triangle, frame: 0 }],
  ["update_path_nodes", { shapeId: "S6", nodes: petal, frame: 30 }],
  ["add_shape_layer", { shape: "ellipse", size: [40, 40], fill: "#FFB000", position: [80, 300] }],
  ["set_layer_timing", { layerId: "L3", timeOffset: 10 }],
  [
    "add_keyframes",
    {
      layerId: "L3",
      property: "position",
      keyframes: [
        { frame: 10, value: [80, 300], outTangent: [120, -240] },
        { frame: 40, value: [560, 300], inTangent: [-120, -240] },
      ],
    },
  ],
  ["preview", { action: "capture", frame: 0 }],
  ["preview", { action: "capture", frame: 12 }],
  ["preview", { action: "capture", frame: 25 }],
  ["preview", { action: "capture", frame: 40 }],
];

// Large text in both faces: a face drawn in another family's shape is far off.
const typefaces = [
  ["new_animation", { name: "Typefaces", width: 640, height: 360, background: BACKGROUND }],
  [
    "add_text_layer",
    { text: "Quartz Wave", fontSize: 80, fontFamily: "Manrope", color: "#FFFFFF", position: [320, 150] },
  ],
  [
    "add_text_layer",
    { text: "Jumpy Gulf", fontSize: 80, fontFamily: "DM Sans", color: "#FFB000", position: [320, 280] },
  ],
  ["preview", { action: "capture", frame: 0 }],
];

/** Each job's steps as [tool, input]; the first makes the project, named after the job. */
export const AGENT_JOBS = [title, precomp, masks, motion, typefaces];

/** The skill documents that show calls: the motion-design recipes and the two style guides. */
const SKILL_DOCUMENTS = [
  "kinetrope-motion-design/references/recipes.md",
  "kinetrope-playful-animation/SKILL.md",
  "kinetrope-pseudo-3d/SKILL.md",
];

/**
 * The skills' recipes as jobs: each block of calls as the skill writes it, on
 * a new animation of the default size and background, captured mid-move and
 * after it.
 */
export function recipeJobs() {
  const jobs = [];
  for (const document of SKILL_DOCUMENTS) {
    const text = readFileSync(new URL(`../../public/skills/${document}`, import.meta.url), "utf8");
    let heading = "";
    text.split(/^ *```/m).forEach((part, i) => {
      if (i % 2 === 0) {
        heading = [...part.matchAll(/^## (.+)$/gm)].at(-1)?.[1] ?? heading;
        return;
      }
      const name = `Recipe ${jobs.length + 1} ${heading}`;
      const captures = [8, 40].map((frame) => ["preview", { action: "capture", frame }]);
      jobs.push([
        ["new_animation", { name, background: RECIPE_BACKGROUND }],
        ...JSON.parse(part.slice("json\n".length)),
        ...captures,
      ]);
    });
  }
  return jobs;
}

const RECIPE_BACKGROUND = "#FFFFFF";

/**
 * The captures of a replayed job: `answers[i]` is {data, image} of step i
 * (image the base64 PNG of a capture), and each capture notes the precomp it
 * was taken in.
 */
export function capturesOf(steps, answers) {
  let inside = null;
  const captures = [];
  steps.forEach(([tool, input], i) => {
    if (tool === "enter_precomp") inside = input.layerId;
    if (tool === "exit_precomp") inside = null;
    if (tool === "preview") captures.push({ ...answers[i], inside });
  });
  return captures;
}

/** What the independent player draws for a capture: inside a precomp, that precomp's layers alone at its size. */
function reference(document, frame, insidePrecompLayer) {
  if (!insidePrecompLayer) return { animation: document, frame };
  const layer = document.layers.find((l) => l.ln === insidePrecompLayer);
  const asset = document.assets.find((a) => a.id === layer.refId);
  return {
    animation: { ...document, w: layer.w, h: layer.h, ip: 0, op: document.op - layer.st, layers: asset.layers },
    frame,
  };
}

/**
 * Checks each saved document against the Lottie standard schema, then
 * compares every capture of the replayed jobs ({name, document, captures})
 * with lottie-web's frame; `artifacts` (a directory) keeps both images.
 */
export async function assertCapturesMatchPlayer(replayed, artifacts, background = BACKGROUND) {
  const backgroundRgb = [1, 3, 5].map((i) => parseInt(background.slice(i, i + 2), 16));
  for (const { name, document } of replayed) {
    const errors = schema
      .validate(document, false)
      .filter((e) => e.type === "error")
      .map((e) => `${e.path}: ${e.message}`);
    assert.deepEqual(errors, [], `${name}: the saved document fails the Lottie schema`);
  }
  const jobs = replayed.flatMap(({ name, document, captures }) =>
    captures.map(({ data, image, inside }) => {
      const { animation, frame } = reference(document, data.frame, inside);
      return {
        label: `${name}@${data.frame}${inside ? " in precomp" : ""}`,
        app: image,
        animation,
        frame,
        width: data.width,
        height: data.height,
        background,
      };
    }),
  );
  const frames = await playerFrames(
    jobs.map(({ animation, frame, width, height, background }) => ({ animation, frame, width, height, background })),
  );
  assert.equal(frames.length, jobs.length);
  const results = jobs.map((job, i) => {
    if (artifacts) {
      mkdirSync(artifacts, { recursive: true });
      const file = job.label.replace(/[^a-z0-9]+/gi, "-");
      writeFileSync(join(artifacts, `${file}-app.png`), Buffer.from(job.app, "base64"));
      writeFileSync(join(artifacts, `${file}-player.png`), Buffer.from(frames[i], "base64"));
    }
    const app = decodePng(job.app);
    const player = decodePng(frames[i]);
    return {
      label: job.label,
      share: differingShare(app, player, CHANNEL_TOLERANCE),
      ink: inkPixels(app, backgroundRgb).length,
      playerInk: inkPixels(player, backgroundRgb).length,
    };
  });
  if (process.env.KT_WEBVIEW_VERBOSE)
    console.log(
      results.map((r) => `${r.label}: ${(r.share * 100).toFixed(3)} % differ, ink ${r.ink}/${r.playerInk}`).join("\n"),
    );
  for (const r of results) {
    // Every frame shows something, so a blank pair cannot pass for a match.
    assert.ok(r.playerInk > 0, `${r.label}: the player drew nothing`);
    assert.ok(
      Math.abs(r.ink - r.playerInk) <= INK_TOLERANCE * r.playerInk,
      `${r.label}: the app drew ${r.ink} pixels, the player ${r.playerInk}`,
    );
    assert.ok(
      r.share <= SHARE_TOLERANCE,
      `${r.label}: ${(r.share * 100).toFixed(2)} % of the pixels differ (ink ${r.ink} in the app, ${r.playerInk} in the player)`,
    );
  }
}
