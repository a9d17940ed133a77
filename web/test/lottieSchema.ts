// The Lottie standard's own schema and validator (the community's npm package,
// pinned in the lock file): every document a tool leaves behind must pass it.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import Ajv2020 from "ajv/dist/2020";

const require = createRequire(import.meta.url);
const { LottieValidator, get_schema_path } = require("@lottie-animation-community/lottie-specs/src/validator-node.js");

const validator = new LottieValidator(Ajv2020, JSON.parse(readFileSync(get_schema_path(), "utf8")));

/** The schema's errors for an animation (warnings left out), each as "path: message". */
export function lottieSchemaErrors(animation: unknown): string[] {
  return (validator.validate(animation, false) as Array<{ type: string; path: string; message: string }>)
    .filter((e) => e.type === "error")
    .map((e) => `${e.path}: ${e.message}`);
}
