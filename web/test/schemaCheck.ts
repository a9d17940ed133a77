// Loaded before every suite: each document the editor holds after a change,
// an undo or redo, an import or an open is checked against the Lottie
// standard schema, and a test that left an invalid one behind fails.
import { afterEach, expect } from "vitest";
import { EditorCore } from "../src/editor/core";
import { lottieSchemaErrors } from "./lottieSchema";

const invalid: string[] = [];

function checked<K extends "change" | "travel" | "createProject" | "openProjectById">(name: K): void {
  const original = EditorCore.prototype[name] as (...args: unknown[]) => unknown;
  (EditorCore.prototype as any)[name] = function (this: EditorCore, ...args: unknown[]) {
    const check = () => {
      const animation = this.document?.animation;
      if (!animation) return;
      const errors = lottieSchemaErrors(animation);
      if (errors.length)
        invalid.push(
          `after ${name}(${typeof args[0] === "string" ? JSON.stringify(args[0]) : ""}): ${errors.slice(0, 5).join("; ")}`,
        );
    };
    const result = original.apply(this, args);
    if (result instanceof Promise) return result.then((value) => (check(), value));
    check();
    return result;
  };
}

for (const name of ["change", "travel", "createProject", "openProjectById"] as const) checked(name);

afterEach(() => {
  const found = invalid.splice(0);
  expect(found, "documents that fail the Lottie schema").toEqual([]);
});
