import { describe, expect, it } from "vitest";
import { EditorCore } from "../src/editor/core";
import { MemoryProjectStore } from "../src/editor/projectStore";
import { toolDefinitions } from "../src/toolkit/tools";
import { openToolSession, signedOutCloud } from "./toolSession";

const definitions = toolDefinitions({
  core: new EditorCore(new MemoryProjectStore()),
  loadSkillDocument: async () => "",
  cloud: signedOutCloud,
});

/** A session holding a few layers of each kind, so the tools' examples have something to act on. */
async function session() {
  const s = await openToolSession();
  await s.ok("add_shape_layer", { shape: "ellipse" });
  await s.ok("add_shape_layer", { shape: "rectangle", fill: "#FF0000" });
  await s.ok("add_text_layer", { text: "Hi" });
  await s.ok("precompose_layers", { layerIds: ["L2"] });
  await s.ok("add_null_layer", {});
  return s;
}

/** Each idea's listed name, the other name agents send, and how an example's value reads under it. */
const ideas = [
  { listed: "timeOffset", other: "startOffset", otherValue: (v: unknown) => v },
  { listed: "layerIds", other: "layerId", otherValue: (v: unknown) => (v as string[])[0] },
  { listed: "layerId", other: "layerIds", otherValue: (v: unknown) => [v] },
];

const cases = ideas.flatMap((idea) =>
  definitions
    .filter((d) => idea.listed in d.inputSchema.properties && !(idea.other in d.inputSchema.properties))
    // distribute_layers needs three layers, which one id cannot name.
    .filter((d) => (d.inputSchema.properties[idea.listed].minItems ?? 1) <= 1)
    .map((d) => {
      const example = d.examples.find((e: any) => e[idea.listed] !== undefined) as Record<string, unknown>;
      // A list of one, so the single name can say the same.
      const listed =
        idea.listed === "layerIds" ? { ...example, layerIds: (example.layerIds as string[]).slice(0, 1) } : example;
      const { [idea.listed]: value, ...rest } = listed;
      return [
        `${d.name}: ${idea.other} for ${idea.listed}`,
        d.name,
        listed,
        { ...rest, [idea.other]: idea.otherValue(value) },
      ] as const;
    }),
);

describe("one name per idea", () => {
  it.each(cases)("%s answers as the listed name does", async (_, tool, listed, other) => {
    const [a, b] = [await session(), await session()];
    const expected = await a.call(tool, listed);
    // The listed input gets past the schema, so the comparison says something.
    if (!expected.ok) expect(expected.error.code).not.toBe("INVALID_INPUT");
    expect(await b.call(tool, other)).toEqual(expected);
    expect(b.core.document!.animation).toEqual(a.core.document!.animation);
  });

  it.each([
    [
      "both names at once",
      "set_layer_timing",
      { layerId: "L1", timeOffset: 2, startOffset: 2 },
      "Give timeOffset or startOffset, not both: they name the same thing.",
    ],
    [
      "several ids where one layer is meant",
      "update_layer",
      { layerIds: ["L1", "L3"], name: "x" },
      "layerIds must hold exactly one id here: this tool acts on one layer (layerId).",
    ],
    ["a wrong type under the other name", "delete_layers", { layerId: 7 }, "layerIds[0] must be a string."],
  ])("refuses %s and changes nothing", async (_, tool, input, message) => {
    const s = await session();
    const before = s.core.document!.animation;
    expect(await s.errorOf(tool, input)).toEqual({ code: "INVALID_INPUT", message });
    expect(s.core.document!.animation).toBe(before);
  });
});
