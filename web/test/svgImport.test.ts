import { describe, expect, it } from "vitest";
import { importSvg, parseXml } from "../src/editor/svgImport";

const ICON = `<?xml version="1.0"?>
<!-- an icon -->
<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100" viewBox="0 0 20 10">
  <defs><linearGradient id="g"><stop offset="0"/></linearGradient></defs>
  <g fill="#00f" transform="translate(1 1)">
    <rect id="box" width="4" height="2" style="fill: rgb(255, 0, 0); stroke:#000; stroke-width:0.5"/>
    <circle cx="10" cy="4" r="2" opacity="0.5"/>
  </g>
  <path d="M0 0 Q 5 5 10 0 Z" fill="none" stroke="green"/>
  <text x="0" y="0">Hi</text>
  <polygon points="0,10 2,8 4,10" fill="url(#g)"/>
</svg>`;

describe("parseXml", () => {
  it("reads nested elements and attributes, decoding entities", () => {
    const root = parseXml(`<a x="1 &amp; 2"><b y='q'/><c><d/></c></a>`)!;
    expect(root).toEqual({
      name: "a",
      attributes: { x: "1 & 2" },
      children: [
        { name: "b", attributes: { y: "q" }, children: [] },
        { name: "c", attributes: {}, children: [{ name: "d", attributes: {}, children: [] }] },
      ],
    });
  });
});

describe("importSvg", () => {
  const result = importSvg(ICON);

  it("turns drawn elements into groups, topmost first, with paints and baked transforms", () => {
    expect(result.width).toBe(200);
    expect(result.height).toBe(100);
    expect(result.groups.map((g) => g.nm)).toEqual(["polygon", "path", "circle", "box"]);
    const [, path, circle, box] = result.groups as Array<{ it: any[] }>;
    // viewBox scale 10 and the group's translate(1 1): the rect starts at (10, 10).
    expect(box.it[0].ks.k.v).toEqual([
      [10, 10],
      [50, 10],
      [50, 30],
      [10, 30],
    ]);
    expect(box.it.map((i) => i.ty)).toEqual(["sh", "st", "fl", "tr"]);
    expect(box.it[1].w.k).toBeCloseTo(5);
    expect(box.it[2].c.k).toEqual([1, 0, 0, 1]);
    expect(circle.it[1]).toMatchObject({ ty: "fl", c: { k: [0, 0, 1, 1] }, o: { k: 50 } });
    expect(circle.it[0].ks.k.c).toBe(true);
    expect(path.it.map((i) => i.ty)).toEqual(["sh", "st", "tr"]);
    // The quadratic became one cubic whose handles sit two thirds towards its control point.
    expect(path.it[0].ks.k.o[0][0]).toBeCloseTo((2 / 3) * 50);
    expect(path.it[0].ks.k.o[0][1]).toBeCloseTo((2 / 3) * 50);
  });

  it("counts what it cannot read", () => {
    expect(result.skipped).toEqual({ text: 1, "unreadable fill": 1 });
  });

  it.each(["<html></html>", "not xml", "<svg><path d='M 0 0 L'/></svg>"])("refuses or skips %j", (source) => {
    if (source.startsWith("<svg")) expect(importSvg(source).skipped).toEqual({ "path with unreadable path data": 1 });
    else expect(() => importSvg(source)).toThrow("The text is not an SVG document.");
  });
});
