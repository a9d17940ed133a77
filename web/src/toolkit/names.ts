// One name per idea across the tools. Each idea has the name the descriptors
// list; agents written against other tools (or older descriptors) send the
// other name, which is taken as the listed one wherever a tool has it.

import type { ToolDescriptor } from "./types";

interface OtherName {
  /** The name the descriptors list. */
  listed: string;
  /** The name some agents send for the same idea. */
  other: string;
  /** The value under the listed name, or a sentence saying why it cannot be one. */
  convert(value: unknown): { value: unknown } | { problem: string };
}

const same = (value: unknown) => ({ value });

const OTHER_NAMES: OtherName[] = [
  // A layer's start time: set_layer_timing and get_layer_detail call it timeOffset.
  { listed: "timeOffset", other: "startOffset", convert: same },
  // A tool on several layers takes one as a list of one.
  { listed: "layerIds", other: "layerId", convert: (value) => ({ value: [value] }) },
  // A tool on one layer takes a list only when it holds one id.
  {
    listed: "layerId",
    other: "layerIds",
    convert: (value) =>
      Array.isArray(value) && value.length === 1
        ? { value: value[0] }
        : { problem: "layerIds must hold exactly one id here: this tool acts on one layer (layerId)." },
  },
];

/**
 * The input with every other name replaced by the one the tool's schema
 * lists, or a problem when both are given or the value cannot be carried over.
 * Input that is not an object is left to the schema check.
 */
export function withListedNames(
  schema: ToolDescriptor["inputSchema"],
  input: unknown,
): { input: unknown } | { problem: string } {
  if (!input || typeof input !== "object" || Array.isArray(input)) return { input };
  let result = input as Record<string, unknown>;
  for (const name of OTHER_NAMES) {
    if (!(name.other in result) || name.other in schema.properties || !(name.listed in schema.properties)) continue;
    if (name.listed in result)
      return { problem: `Give ${name.listed} or ${name.other}, not both: they name the same thing.` };
    const converted = name.convert(result[name.other]);
    if ("problem" in converted) return converted;
    const { [name.other]: _, ...rest } = result;
    result = { ...rest, [name.listed]: converted.value };
  }
  return { input: result };
}
