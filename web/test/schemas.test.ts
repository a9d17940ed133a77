import { describe, expect, it } from "vitest";
import { EditorCore } from "../src/editor/core";
import { MemoryProjectStore } from "../src/editor/projectStore";
import { Toolkit } from "../src/toolkit/registry";
import { checkValue, type JsonSchema } from "../src/toolkit/schema";
import { createToolkit, toolDefinitions } from "../src/toolkit/tools";
import { signedOutCloud } from "./toolSession";

const services = {
  core: new EditorCore(new MemoryProjectStore()),
  loadSkillDocument: async () => "",
  cloud: signedOutCloud,
};
const definitions = toolDefinitions(services);
const toolkit = createToolkit(services);

function everyProperty(schema: JsonSchema, visit: (name: string, property: JsonSchema) => void): void {
  for (const [name, property] of Object.entries(schema.properties ?? {})) {
    visit(name, property);
    everyProperty(property, visit);
    if (property.items) everyProperty(property.items, visit);
  }
}

describe("tool descriptors", () => {
  it("carry each definition's own annotations", () => {
    const readOnly = toolkit.descriptors.filter((d) => d.annotations.readOnlyHint).map((d) => d.name);
    expect(readOnly).toEqual([
      "get_motion_design_skill",
      "list_projects",
      "list_cloud_projects",
      "get_editor_state",
      "get_path_nodes",
      "get_layer_detail",
    ]);
    const trusted = toolkit.descriptors.filter((d) => !d.annotations.untrustedContentHint).map((d) => d.name);
    expect(trusted).toEqual(["get_motion_design_skill"]);
    for (const d of toolkit.descriptors)
      expect(Object.keys(d).sort()).toEqual(["annotations", "description", "inputSchema", "name"]);
  });

  it("reach tools/list exactly as recorded, order included", async () => {
    // A change to what agents see shows up here; `vitest run -u` records a deliberate one.
    await expect(JSON.stringify(toolkit.descriptors, null, 1) + "\n").toMatchFileSnapshot(
      "./fixtures/tool-descriptors.json",
    );
  });

  it("are 76 tools with distinct names", () => {
    const names = toolkit.descriptors.map((d) => d.name);
    expect(names).toHaveLength(76);
    expect(new Set(names).size).toBe(76);
    expect(() => new Toolkit([definitions[0], definitions[0]])).toThrow(/defined twice/);
  });

  it.each(definitions.map((d) => [d.name, d] as const))(
    "%s has a closed object schema with a description on every property",
    (_, definition) => {
      const schema = definition.inputSchema;
      expect(schema.type).toBe("object");
      expect(schema.additionalProperties).toBe(false);
      expect(Array.isArray(schema.required)).toBe(true);
      for (const key of schema.required) expect(schema.properties).toHaveProperty(key);
      everyProperty(schema, (name, property) => {
        expect(property.description, name).toMatch(/\S.*\.$/);
      });
      expect(definition.description.length).toBeGreaterThan(20);
    },
  );

  it.each(definitions.map((d) => [d.name, d] as const))(
    "%s accepts its examples and refuses them with an extra key",
    (_, definition) => {
      expect(definition.examples.length).toBeGreaterThan(0);
      for (const example of definition.examples) {
        expect(checkValue(definition.inputSchema, example)).toBeNull();
        expect(checkValue(definition.inputSchema, { ...example, unexpected: true })).toEqual({
          path: "unexpected",
          message: "unexpected is not an accepted field.",
        });
      }
    },
  );
});

describe("checkValue", () => {
  const schema: JsonSchema = {
    type: "object",
    additionalProperties: false,
    required: ["id"],
    properties: {
      id: { type: "string", minLength: 1, description: "." },
      count: { type: "integer", minimum: 1, maximum: 5, description: "." },
      mode: { type: "string", enum: ["a", "b"], description: "." },
      color: { type: "string", pattern: "^#[0-9A-F]{6}$", description: "." },
      rate: { type: "number", exclusiveMinimum: 0, description: "." },
      either: { type: ["object", "string"], description: "." },
      items: {
        type: "array",
        maxItems: 2,
        description: ".",
        items: {
          type: "object",
          additionalProperties: false,
          required: ["x"],
          properties: { x: { type: "number", description: "." } },
        },
      },
    },
  };

  it.each<[unknown, string | null]>([
    [{ id: "a" }, null],
    [{ id: "a", count: 5, mode: "b", color: "#A0B0C0", rate: 0.5, either: "x", items: [{ x: 1.5 }] }, null],
    [{ id: "a", either: {} }, null],
    [{}, "id is required."],
    [{ id: "" }, "id must have at least 1 character."],
    [{ id: 3 }, "id must be a string."],
    [{ id: "a", count: 1.5 }, "count must be an integer."],
    [{ id: "a", count: 0 }, "count must be at least 1."],
    [{ id: "a", count: 6 }, "count must be at most 5."],
    [{ id: "a", rate: 0 }, "rate must be greater than 0."],
    [{ id: "a", mode: "c" }, 'mode must be one of "a", "b".'],
    [{ id: "a", color: "#a0b0c0" }, "color has an invalid format."],
    [{ id: "a", either: 4 }, "either must be an object or a string."],
    [{ id: "a", items: [{ x: 1 }, { x: 2 }, { x: 3 }] }, "items must have at most 2 items."],
    [{ id: "a", items: [{ x: 1 }, { y: 2 }] }, "items[1].x is required."],
    [{ id: "a", items: [{ x: "1" }] }, "items[0].x must be a number."],
    [{ id: "a", items: [{ x: 1, z: 0 }] }, "items[0].z is not an accepted field."],
    [[], "The input must be an object."],
    [null, "The input must be an object."],
  ])("%j -> %s", (value, message) => {
    expect(checkValue(schema, value)?.message ?? null).toBe(message);
  });
});
