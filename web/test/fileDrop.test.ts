import { describe, expect, it } from "vitest";
import { EditorCore } from "../src/editor/core";
import { MemoryProjectStore } from "../src/editor/projectStore";
import { createToolkit } from "../src/toolkit/tools";
import { importDroppedFiles, MAX_DROPPED_FILE_BYTES } from "../src/ui/fileDrop";
import { signedOutCloud } from "./toolSession";

function editor() {
  const core = new EditorCore(new MemoryProjectStore());
  const toolkit = createToolkit({ core, loadSkillDocument: async () => "", cloud: signedOutCloud });
  return { core, toolkit };
}

const lottie = JSON.stringify({ v: "5.12.0", nm: "Bounce", fr: 30, ip: 0, op: 60, w: 400, h: 300, layers: [] });
const svg =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="#2F6BFF"/></svg>';

describe("dropped files", () => {
  it("opens a dropped Lottie file as a new project, as import_animation does", async () => {
    const { core, toolkit } = editor();
    expect(
      await importDroppedFiles([new File([lottie], "bounce.json", { type: "application/json" })], toolkit, core),
    ).toEqual([]);
    expect(core.document?.name).toBe("Bounce");
    expect(core.document?.animation.w).toBe(400);
  });

  it("adds a dropped SVG as a shape layer, making an animation first when none is open", async () => {
    const { core, toolkit } = editor();
    expect(await importDroppedFiles([new File([svg], "Logo Mark.SVG")], toolkit, core)).toEqual([]);
    expect(core.document).not.toBeNull();
    expect(core.document!.animation.layers.map((layer) => layer.nm)).toEqual(["Logo Mark"]);
  });

  it("says which files it could not import and imports the rest", async () => {
    const { core, toolkit } = editor();
    const huge = new File([new Uint8Array(MAX_DROPPED_FILE_BYTES + 1)], "huge.json");
    const problems = await importDroppedFiles(
      [new File(["hello"], "notes.txt"), new File(["{not json"], "broken.json"), huge, new File([lottie], "ok.json")],
      toolkit,
      core,
    );
    expect(problems).toEqual([
      "notes.txt is not a Lottie JSON or SVG file.",
      "broken.json: lottie is not valid JSON text.",
      "huge.json is larger than 64 MiB.",
    ]);
    expect(core.document?.name).toBe("Bounce");
  });
});
