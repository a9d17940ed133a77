// A small JSON Schema checker for the keywords our tool schemas use. The page
// runs under a policy without 'unsafe-eval', so code-generating validators are
// out; this walks the schema directly.

export type JsonType = "object" | "array" | "string" | "number" | "integer" | "boolean" | "null";

export interface JsonSchema {
  type?: JsonType | JsonType[];
  description?: string;
  properties?: Record<string, JsonSchema>;
  required?: string[];
  additionalProperties?: boolean | JsonSchema;
  enum?: readonly unknown[];
  items?: JsonSchema;
  minItems?: number;
  maxItems?: number;
  minimum?: number;
  maximum?: number;
  exclusiveMinimum?: number;
  minLength?: number;
  maxLength?: number;
  pattern?: string;
  anyOf?: JsonSchema[];
  default?: unknown;
}

/** The first place where a value does not fit, e.g. "layers[2].name must be a string." */
export interface SchemaProblem {
  path: string;
  message: string;
}

const patternCache = new Map<string, RegExp>();

function compiledPattern(source: string): RegExp {
  let re = patternCache.get(source);
  if (!re) {
    re = new RegExp(source, "u");
    patternCache.set(source, re);
  }
  return re;
}

function typeOf(value: unknown): JsonType {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  switch (typeof value) {
    case "string":
      return "string";
    case "boolean":
      return "boolean";
    case "number":
      return Number.isInteger(value) ? "integer" : "number";
    default:
      return "object";
  }
}

function fitsType(value: unknown, expected: JsonType): boolean {
  const actual = typeOf(value);
  if (expected === "number") return actual === "number" || actual === "integer";
  if (expected === "object") return actual === "object" && typeof value === "object";
  return actual === expected;
}

function describeTypes(types: JsonType[]): string {
  const names = types.map((t) =>
    t === "integer" ? "an integer" : t === "array" || t === "object" ? `an ${t}` : `a ${t}`,
  );
  return names.length === 1 ? names[0] : names.slice(0, -1).join(", ") + " or " + names[names.length - 1];
}

function join(path: string, key: string): string {
  return path === "" ? key : `${path}.${key}`;
}

function label(path: string): string {
  return path === "" ? "The input" : path;
}

/** Checks value against schema; answers the first problem found or null. */
export function checkValue(schema: JsonSchema, value: unknown, path = ""): SchemaProblem | null {
  if (schema.anyOf) {
    let first: SchemaProblem | null = null;
    for (const option of schema.anyOf) {
      const problem = checkValue(option, value, path);
      if (!problem) {
        first = null;
        break;
      }
      first ??= problem;
    }
    if (first) return { path, message: `${label(path)} does not match any allowed form.` };
  }

  if (schema.type !== undefined) {
    const types = Array.isArray(schema.type) ? schema.type : [schema.type];
    if (!types.some((t) => fitsType(value, t))) {
      return { path, message: `${label(path)} must be ${describeTypes(types)}.` };
    }
  }

  if (schema.enum && !schema.enum.some((option) => option === value)) {
    return { path, message: `${label(path)} must be one of ${schema.enum.map((o) => JSON.stringify(o)).join(", ")}.` };
  }

  if (typeof value === "number") {
    if (!Number.isFinite(value)) return { path, message: `${label(path)} must be a finite number.` };
    if (schema.minimum !== undefined && value < schema.minimum) {
      return { path, message: `${label(path)} must be at least ${schema.minimum}.` };
    }
    if (schema.exclusiveMinimum !== undefined && value <= schema.exclusiveMinimum) {
      return { path, message: `${label(path)} must be greater than ${schema.exclusiveMinimum}.` };
    }
    if (schema.maximum !== undefined && value > schema.maximum) {
      return { path, message: `${label(path)} must be at most ${schema.maximum}.` };
    }
  }

  if (typeof value === "string") {
    const length = [...value].length;
    if (schema.minLength !== undefined && length < schema.minLength) {
      return {
        path,
        message: `${label(path)} must have at least ${schema.minLength} character${schema.minLength === 1 ? "" : "s"}.`,
      };
    }
    if (schema.maxLength !== undefined && length > schema.maxLength) {
      return { path, message: `${label(path)} must have at most ${schema.maxLength} characters.` };
    }
    if (schema.pattern !== undefined && !compiledPattern(schema.pattern).test(value)) {
      return { path, message: `${label(path)} has an invalid format.` };
    }
  }

  if (Array.isArray(value)) {
    if (schema.minItems !== undefined && value.length < schema.minItems) {
      return {
        path,
        message: `${label(path)} must have at least ${schema.minItems} item${schema.minItems === 1 ? "" : "s"}.`,
      };
    }
    if (schema.maxItems !== undefined && value.length > schema.maxItems) {
      return { path, message: `${label(path)} must have at most ${schema.maxItems} items.` };
    }
    if (schema.items) {
      for (let i = 0; i < value.length; i++) {
        const problem = checkValue(schema.items, value[i], `${path}[${i}]`);
        if (problem) return problem;
      }
    }
  }

  if (value !== null && typeof value === "object" && !Array.isArray(value)) {
    const record = value as Record<string, unknown>;
    for (const key of schema.required ?? []) {
      if (!Object.prototype.hasOwnProperty.call(record, key) || record[key] === undefined) {
        return { path: join(path, key), message: `${join(path, key)} is required.` };
      }
    }
    const properties = schema.properties ?? {};
    for (const key of Object.keys(record)) {
      const child = Object.prototype.hasOwnProperty.call(properties, key) ? properties[key] : undefined;
      if (child) {
        const problem = checkValue(child, record[key], join(path, key));
        if (problem) return problem;
      } else if (schema.additionalProperties === false) {
        return { path: join(path, key), message: `${join(path, key)} is not an accepted field.` };
      } else if (typeof schema.additionalProperties === "object") {
        const problem = checkValue(schema.additionalProperties, record[key], join(path, key));
        if (problem) return problem;
      }
    }
  }

  return null;
}
