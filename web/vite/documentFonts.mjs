// The faces a saved text layer names, for the document's font list: TrueType
// data URLs, so any player draws the face the page draws (the page's own
// dotLottie player reads TrueType only, not WOFF). Made at build time from
// the same @fontsource faces as the page's CSS, unpacked from their WOFF files.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { inflateSync } from "node:zlib";

const FACES = {
  "DM Sans": "@fontsource/dm-sans/files/dm-sans-latin-400-normal.woff",
  Manrope: "@fontsource/manrope/files/manrope-latin-400-normal.woff",
};

const MODULE_ID = "virtual:document-fonts";
const RESOLVED_ID = "\0" + MODULE_ID;

/** The font file (sfnt: TrueType or OpenType) a WOFF file packs. */
export function sfntFromWoff(woff) {
  if (woff.toString("latin1", 0, 4) !== "wOFF") throw new Error("not a WOFF file");
  const flavor = woff.readUInt32BE(4);
  const count = woff.readUInt16BE(12);
  const tables = [];
  for (let i = 0; i < count; i++) {
    const entry = 44 + i * 20;
    const offset = woff.readUInt32BE(entry + 4);
    const packed = woff.readUInt32BE(entry + 8);
    const length = woff.readUInt32BE(entry + 12);
    const stored = woff.subarray(offset, offset + packed);
    const data = packed < length ? inflateSync(stored) : stored;
    if (data.length !== length) throw new Error("a WOFF table has the wrong length");
    tables.push({ tag: woff.readUInt32BE(entry), checksum: woff.readUInt32BE(entry + 16), data });
  }
  let selector = 0;
  while (2 ** (selector + 1) <= count) selector++;
  const range = 2 ** selector * 16;
  const header = Buffer.alloc(12 + count * 16);
  header.writeUInt32BE(flavor, 0);
  header.writeUInt16BE(count, 4);
  header.writeUInt16BE(range, 6);
  header.writeUInt16BE(selector, 8);
  header.writeUInt16BE(count * 16 - range, 10);
  const parts = [header];
  let at = header.length;
  tables.forEach(({ tag, checksum, data }, i) => {
    header.writeUInt32BE(tag, 12 + i * 16);
    header.writeUInt32BE(checksum, 16 + i * 16);
    header.writeUInt32BE(at, 20 + i * 16);
    header.writeUInt32BE(data.length, 24 + i * 16);
    // Tables start on four-byte boundaries.
    const padded = Buffer.alloc((data.length + 3) & ~3);
    data.copy(padded);
    parts.push(padded);
    at += padded.length;
  });
  return Buffer.concat(parts);
}

/** `import faces from "virtual:document-fonts"`: each family's TrueType data URL. */
export function documentFonts() {
  const require = createRequire(import.meta.url);
  return {
    name: "document-fonts",
    resolveId: (id) => (id === MODULE_ID ? RESOLVED_ID : undefined),
    load(id) {
      if (id !== RESOLVED_ID) return undefined;
      const faces = Object.fromEntries(
        Object.entries(FACES).map(([family, file]) => [
          family,
          `data:font/ttf;base64,${sfntFromWoff(readFileSync(require.resolve(file))).toString("base64")}`,
        ]),
      );
      return `export default ${JSON.stringify(faces)};`;
    },
  };
}
