import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { EditorCore } from "../src/editor/core";
import { MemoryProjectStore } from "../src/editor/projectStore";
import { toolDefinitions } from "../src/toolkit/tools";
import { lottieSchemaErrors } from "./lottieSchema";
import { openToolSession, signedOutCloud } from "./toolSession";

const toolNames = toolDefinitions({
  core: new EditorCore(new MemoryProjectStore()),
  loadSkillDocument: async () => "",
  cloud: signedOutCloud,
}).map((d) => d.name);

const skillsDir = new URL("../public/skills/", import.meta.url);

/** Every skill document, by its path under skills/. */
function documents(dir = skillsDir, prefix = ""): Array<[string, string]> {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry): Array<[string, string]> =>
    entry.isDirectory()
      ? documents(new URL(`${entry.name}/`, dir), `${prefix}${entry.name}/`)
      : [[`${prefix}${entry.name}`, readFileSync(new URL(entry.name, dir), "utf8")]],
  );
}

type Call = [string, Record<string, unknown>];

/** Every ```json block of the skill documents, by document and the heading above it. */
function callBlocks(): Array<[string, Call[]]> {
  return documents().flatMap(([path, text]) => {
    const blocks: Array<[string, Call[]]> = [];
    let heading = "";
    for (const part of text.split(/^ *```/m).map((p, i) => [p, i % 2] as const)) {
      const [body, inside] = part;
      if (!inside) {
        heading = [...body.matchAll(/^## (.+)$/gm)].at(-1)?.[1] ?? heading;
        continue;
      }
      expect(body.startsWith("json\n"), `${path}: a code block is json`).toBe(true);
      blocks.push([`${path} / ${heading}`, JSON.parse(body.slice(5))]);
    }
    return blocks;
  });
}

/** Whether any property in the document has keyframes. */
const animates = (value: unknown): boolean =>
  Array.isArray(value)
    ? value.some(animates)
    : !!value && typeof value === "object" && ((value as any).a === 1 || Object.values(value).some(animates));

describe("skill recipes", () => {
  it("every recipe shows its calls", () => {
    const recipes = documents().find(([path]) => path.endsWith("references/recipes.md"))![1];
    for (const section of recipes.split(/^## /m).slice(1)) expect(section, section.split("\n")[0]).toContain("```json");
  });

  it.each(callBlocks())("%s builds as written on a new animation", async (_, calls) => {
    const { core, call } = await openToolSession();
    for (const [tool, input] of calls) {
      const reply = await call(tool, input);
      expect(reply, `${tool} ${JSON.stringify(input)}`).toMatchObject({ ok: true });
    }
    const animation = core.document!.animation;
    expect(lottieSchemaErrors(animation)).toEqual([]);
    expect(animates(animation.layers)).toBe(true);
  });

  it("grows, morphs and bends what the new recipes name", async () => {
    const blocks = new Map(callBlocks());
    const built = async (title: string) => {
      const { core, ok } = await openToolSession();
      for (const [tool, input] of [...blocks].find(([name]) => name.includes(title))![1]) await ok(tool, input);
      return core.document!.animation.layers;
    };
    const rect = (await built("Grow a shape"))[0].shapes[0].it[0];
    expect(rect.s.k.map((k: any) => [k.t, k.s])).toEqual([
      [0, [24, 24]],
      [16, [600, 24]],
    ]);
    const path = (await built("Morph a path"))[0].shapes[0].it[0];
    expect(path.ks.k.map((k: any) => [k.t, k.s[0].o[0]])).toEqual([
      [0, [0, 0]],
      [20, [55, -55]],
    ]);
    const position = (await built("Bend a motion path"))[0].ks.p.k;
    expect(position.map((k: any) => [k.t, k.to, k.ti])).toEqual([
      [0, [150, -500, 0], [-150, -500, 0]],
      [30, [0, 0, 0], [250, 0, 0]],
      [50, undefined, undefined],
    ]);
  });
});

describe("skill documents", () => {
  it.each(documents())("%s names only tools and references that exist", (_, text) => {
    const tools = new Set<string>(toolNames);
    for (const [, name] of text.matchAll(/`([a-z]+(?:_[a-z0-9]+)+)`/g))
      expect(tools.has(name), `tool ${name}`).toBe(true);
    const references = readdirSync(new URL("kinetrope-motion-design/references/", skillsDir)).map((f) =>
      f.replace(/\.md$/, ""),
    );
    for (const [, name] of text.matchAll(/reference"?:? "([a-z]+)"/g))
      expect(references, `reference ${name}`).toContain(name);
    // An agent reads documents through the tool, never by file path, and sees no example projects.
    expect(text).not.toMatch(/references\/|\.md\b/);
    expect(text).not.toMatch(/example animation/i);
  });

  it("teaches a wipe reveal that the tools build as written", async () => {
    const { core, ok } = await openToolSession();
    const content = (await ok("add_text_layer", { text: "Hello", position: [540, 540] })).createdLayerId;
    const wipe = (await ok("add_shape_layer", { shape: "rectangle", position: [540, 540], size: [600, 200] }))
      .createdLayerId;
    await ok("set_layer_anchor", { layerId: wipe, anchor: [-300, 0] });
    await ok("set_track_matte", { layerId: content, matteLayerId: wipe, mode: "alpha" });
    await ok("add_keyframes", {
      layerId: wipe,
      property: "scale",
      keyframes: [
        { frame: 0, value: [0, 100], easing: "easeInOut" },
        { frame: 14, value: [100, 100] },
      ],
    });
    const layers = core.document!.animation.layers;
    const matte = layers.find((l) => l.ln === wipe)!;
    expect(matte.td).toBe(1);
    expect(layers.find((l) => l.ln === content)!.tt).toBe(1);
    // The left edge stays put while the rectangle grows to the right.
    expect(matte.ks.p.k.slice(0, 2)).toEqual([240, 540]);
    expect(matte.ks.s.k.map((k: any) => [k.t, k.s.slice(0, 2)])).toEqual([
      [0, [0, 100]],
      [14, [100, 100]],
    ]);
  });

  it("teaches a draw-on that the tools build as written", async () => {
    const { core, ok } = await openToolSession();
    const line = (await ok("add_shape_layer", { shape: "ellipse", stroke: "#101820" })).createdLayerId;
    const trim = (await ok("add_shape_effect", { layerId: line, effect: "trimPaths" })).createdShapeId;
    await ok("update_shape_effect", { shapeId: trim, end: 0, frame: 0, easing: "easeInOut" });
    await ok("update_shape_effect", { shapeId: trim, end: 100, frame: 20 });
    const item = core.document!.animation.layers[0].shapes.find((i: any) => i.ln === trim);
    expect(item.e.k.map((k: any) => [k.t, k.s[0]])).toEqual([
      [0, 0],
      [20, 100],
    ]);
  });

  it("teaches an arc by a parent null's rotation, as written", async () => {
    const { core, ok } = await openToolSession();
    const ball = (await ok("add_shape_layer", { shape: "ellipse", position: [740, 540], size: [60, 60] }))
      .createdLayerId;
    const pivot = (await ok("add_null_layer", { position: [540, 540] })).createdLayerId;
    await ok("set_layer_parent", { layerId: ball, parentId: pivot });
    await ok("add_keyframes", {
      layerId: pivot,
      property: "rotation",
      keyframes: [
        { frame: 0, value: 0, easing: "easeInOut" },
        { frame: 20, value: -90 },
      ],
    });
    const layers = core.document!.animation.layers;
    expect(layers.find((l) => l.ln === ball)!.parent).toBe(layers.find((l) => l.ln === pivot)!.ind);
    expect(layers.find((l) => l.ln === pivot)!.ks.r.a).toBe(1);
  });
});
