import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";
import { sfntFromWoff } from "../vite/documentFonts.mjs";
import { EditorCore } from "../src/editor/core";
import { MemoryProjectStore } from "../src/editor/projectStore";
import { openToolSession } from "./toolSession";

const require = createRequire(import.meta.url);

/** The tables of a TrueType file by tag. */
function tables(font: Buffer): Map<string, { checksum: number; data: Buffer }> {
  const found = new Map<string, { checksum: number; data: Buffer }>();
  for (let i = 0; i < font.readUInt16BE(4); i++) {
    const entry = 12 + i * 16;
    const offset = font.readUInt32BE(entry + 8);
    found.set(font.toString("latin1", entry, entry + 4), {
      checksum: font.readUInt32BE(entry + 4),
      data: font.subarray(offset, offset + font.readUInt32BE(entry + 12)),
    });
  }
  return found;
}

/** The family a TrueType file names (name id 1, in its Windows Unicode record). */
function familyOf(font: Buffer): string {
  const name = tables(font).get("name")!.data;
  const strings = name.readUInt16BE(4);
  for (let i = 0; i < name.readUInt16BE(2); i++) {
    const record = 6 + i * 12;
    if (name.readUInt16BE(record) !== 3 || name.readUInt16BE(record + 6) !== 1) continue;
    const text = name.subarray(
      strings + name.readUInt16BE(record + 10),
      strings + name.readUInt16BE(record + 10) + name.readUInt16BE(record + 8),
    );
    return text.swap16().toString("utf16le");
  }
  return "";
}

function checksum(data: Buffer): number {
  const padded = Buffer.alloc((data.length + 3) & ~3);
  data.copy(padded);
  let sum = 0;
  for (let i = 0; i < padded.length; i += 4) sum = (sum + padded.readUInt32BE(i)) >>> 0;
  return sum;
}

const faceOf = (fPath: string) => Buffer.from(fPath.replace(/^data:font\/ttf;base64,/, ""), "base64");

describe("saved text names the face the page draws", () => {
  it("lists each family with its face embedded as TrueType a player can load", async () => {
    const { ok, core } = await openToolSession();
    await ok("add_text_layer", { text: "Hello" });
    await ok("add_text_layer", { text: "World", fontFamily: "Manrope" });
    const list = (core.document!.animation.fonts as any).list;
    expect(list.map((f: any) => [f.fName, f.fFamily, f.origin])).toEqual([
      ["DMSans-Regular", "DM Sans", 3],
      ["Manrope-Regular", "Manrope", 3],
    ]);
    for (const font of list) {
      expect(font.fPath).toMatch(/^data:font\/ttf;base64,/);
      const face = faceOf(font.fPath);
      expect(face.readUInt32BE(0)).toBe(0x00010000);
      expect(familyOf(face)).toBe(font.fFamily);
      expect(tables(face).has("glyf")).toBe(true);
    }
    // Each text document names a listed font.
    const named = core.document!.animation.layers.map((l: any) => l.t.d.k[0].s.f);
    expect(named.sort()).toEqual(["DMSans-Regular", "Manrope-Regular"]);
  });

  const named = { fName: "DMSans-Regular", fFamily: "DM Sans", fStyle: "Regular", ascent: 75 };
  const other = { fName: "Roboto-Regular", fFamily: "Roboto", fStyle: "Regular", ascent: 75 };
  const ownFace = { ...named, fPath: "https://example.com/DMSans.ttf", origin: 3 };

  it.each([
    ["names a page face without one", named, true],
    ["brings a face of its own", ownFace, false],
    ["names another family", other, false],
  ])("an imported font entry that %s", async (_, entry, filled) => {
    const { ok, core } = await openToolSession();
    await ok("import_animation", {
      lottie: { v: "5.12.0", fr: 30, ip: 0, op: 30, w: 100, h: 100, layers: [], fonts: { list: [entry] } },
    });
    const [listed] = (core.document!.animation.fonts as any).list;
    if (filled) expect(familyOf(faceOf(listed.fPath))).toBe("DM Sans");
    else expect(listed).toEqual(entry);
    // Adding text in that family keeps the entry as it is now.
    await ok("add_text_layer", { text: "Hi" });
    expect((core.document!.animation.fonts as any).list[0]).toEqual(listed);
  });

  it("a project saved before faces were embedded gets them when it opens", async () => {
    const store = new MemoryProjectStore();
    const animation = { v: "5.12.0", fr: 30, ip: 0, op: 30, w: 100, h: 100, layers: [], fonts: { list: [named] } };
    await store.put({
      id: "p1",
      name: "Old",
      createdAt: "2026-01-01T00:00:00Z",
      updatedAt: "2026-01-01T00:00:00Z",
      background: "#FFFFFF",
      animation,
    } as any);
    const core = new EditorCore(store);
    expect(await core.openProjectById("p1")).toBe(true);
    const [listed] = (core.document!.animation.fonts as any).list;
    expect(listed).toMatchObject({ ...named, origin: 3 });
    expect(familyOf(faceOf(listed.fPath))).toBe("DM Sans");
  });

  it("the page's stylesheet face and the embedded one come from the same release", () => {
    for (const [css, woff2] of [
      ["DMSans-latin.woff2", "@fontsource/dm-sans/files/dm-sans-latin-400-normal.woff2"],
      ["Manrope-latin.woff2", "@fontsource/manrope/files/manrope-latin-400-normal.woff2"],
    ]) {
      expect(
        readFileSync(new URL(`../public/fonts/${css}`, import.meta.url)).equals(readFileSync(require.resolve(woff2))),
        css,
      ).toBe(true);
    }
  });
});

describe("sfntFromWoff", () => {
  it("unpacks every table intact, each matching its checksum", () => {
    const woff = readFileSync(require.resolve("@fontsource/manrope/files/manrope-latin-400-normal.woff"));
    const font: Buffer = sfntFromWoff(woff);
    const found = tables(font);
    expect(found.size).toBe(woff.readUInt16BE(12));
    for (const [tag, { checksum: recorded, data }] of found) {
      // head's own checksum leaves out its checkSumAdjustment field.
      const body = tag === "head" ? Buffer.concat([data.subarray(0, 8), Buffer.alloc(4), data.subarray(12)]) : data;
      expect(checksum(body), tag).toBe(recorded);
    }
    const offsets = [...found.values()].map(({ data }) => data.byteOffset - font.byteOffset);
    expect(offsets.every((o) => o % 4 === 0)).toBe(true);
  });

  it("refuses what is not WOFF", () => {
    expect(() => sfntFromWoff(Buffer.from("wOF2...."))).toThrow(/not a WOFF/);
  });
});
