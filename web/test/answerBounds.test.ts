import { describe, expect, it } from "vitest";
import { jsonLengthUpTo } from "../src/toolkit/tools/answerBounds";
import { openToolSession } from "./toolSession";

const still = (k: unknown) => ({ a: 0, k });
const transform = () => ({
  o: still(100),
  r: still(0),
  p: still([0, 0, 0]),
  a: still([0, 0, 0]),
  s: still([100, 100, 100]),
});
const timing = { ip: 0, op: 60, st: 0 };

function nullLayer(i: number) {
  return { ddd: 0, ty: 3, nm: `Null ${i}`, sr: 1, ks: transform(), ao: 0, bm: 0, ind: i + 1, ...timing };
}

/** A group of a rectangle and its fill; with `inner`, those groups nested inside it as well. */
function group(name: string, inner: unknown[] = []) {
  return {
    ty: "gr",
    nm: name,
    it: [
      ...inner,
      { ty: "rc", nm: `${name} box`, d: 1, p: still([0, 0]), s: still([10, 10]), r: still(0) },
      { ty: "fl", nm: `${name} fill`, c: still([1, 0, 0, 1]), o: still(100), r: 1, bm: 0 },
      {
        ty: "tr",
        p: still([0, 0]),
        a: still([0, 0]),
        s: still([100, 100]),
        r: still(0),
        o: still(100),
        sk: still(0),
        sa: still(0),
      },
    ],
    np: 2,
    bm: 0,
  };
}

function shapeLayer(shapes: unknown[], ks: Record<string, unknown> = transform()) {
  return { ddd: 0, ty: 4, nm: "Shapes", sr: 1, ks, ao: 0, shapes, bm: 0, ind: 1, ...timing };
}

async function sessionWith(layers: unknown[], op = 60) {
  const session = await openToolSession();
  await session.ok("import_animation", {
    lottie: { v: "5.12.0", fr: 30, ip: 0, op, w: 512, h: 512, ddd: 0, assets: [], layers },
  });
  return session;
}

/** Every id in a shape tree summary, depth first. */
function idsOf(shapes: any[]): string[] {
  return shapes.flatMap((s) => [s.id, ...(s.items ? idsOf(s.items) : [])]);
}

describe("get_editor_state on a big document", () => {
  it("pages the layer list, says so, and every layer is read exactly once", async () => {
    const { ok, core } = await sessionWith(Array.from({ length: 5000 }, (_, i) => nullLayer(i)));
    const first = await ok("get_editor_state");
    expect(first.layers).toHaveLength(300);
    expect(first.layerPage).toEqual({ cursor: 0, count: 300, total: 5000, nextCursor: 300 });
    expect(first.note).toMatch(/of 5000.*cursor 300/);
    expect(JSON.stringify(first).length).toBeLessThan(100_000);

    const read: string[] = [];
    for (let cursor: number | null = 0; cursor !== null;) {
      const page: any = await ok("get_editor_state", { cursor, limit: 1000 });
      read.push(...page.layers.map((l: any) => l.id));
      cursor = page.layerPage.nextCursor;
    }
    expect(read).toEqual(core.layerSummaries().map((l) => l.id));

    const past = await ok("get_editor_state", { cursor: 9000 });
    expect(past.layers).toEqual([]);
    expect(past.layerPage).toMatchObject({ count: 0, nextCursor: null });
    expect(past.note).toMatch(/No layers/);
  });

  it("tools that answer the layer list keep to the same bound", async () => {
    const { ok } = await sessionWith(Array.from({ length: 1000 }, (_, i) => nullLayer(i)));
    const state = await ok("get_editor_state", { limit: 2 });
    const deleted = await ok("delete_layers", { layerIds: state.layers.map((l: any) => l.id) });
    expect(deleted.layers).toHaveLength(300);
    expect(deleted.layerPage).toMatchObject({ total: 998, nextCursor: 300 });
    expect(deleted.note).toMatch(/get_editor_state with cursor 300/);
  });

  it("answers a small document whole, without paging fields", async () => {
    const { ok } = await sessionWith([nullLayer(0), nullLayer(1)]);
    const state = await ok("get_editor_state");
    expect(state.layers).toHaveLength(2);
    expect(state).not.toHaveProperty("layerPage");
    expect(state).not.toHaveProperty("note");
  });
});

describe("get_layer_detail on a big layer", () => {
  it("pages 30,000 shape items depth first, leaves out the raw JSON, and says so", async () => {
    const { ok } = await sessionWith([
      shapeLayer(
        Array.from({ length: 10_000 }, (_, i) => group(`G${i}`)).map((g, i) =>
          i === 0 ? group("Outer", [group("Inner")]) : g,
        ),
      ),
    ]);
    const layerId = (await ok("get_editor_state")).layers[0].id;
    const detail = await ok("get_layer_detail", { layerId });
    expect(idsOf(detail.shapes)).toHaveLength(200);
    expect(detail.shapePage).toEqual({ cursor: 0, count: 200, total: 30_003, nextCursor: 200 });
    expect(detail.lottie).toBeNull();
    expect(detail.note).toMatch(/cursor 200/);
    expect(detail.note).toMatch(/Lottie JSON/);
    expect(JSON.stringify(detail).length).toBeLessThan(50_000);

    // Paging through covers every item once; a group is repeated only to hold its items on a later page.
    const seen = new Set<string>();
    let cursor: number | null = 0;
    let pages = 0;
    while (cursor !== null) {
      const page: any = await ok("get_layer_detail", { layerId, cursor, limit: 1000 });
      const { count } = page.shapePage;
      const ids = idsOf(page.shapes);
      const fresh = ids.filter((id) => !seen.has(id));
      expect(fresh).toHaveLength(count);
      fresh.forEach((id) => seen.add(id));
      cursor = page.shapePage.nextCursor;
      pages++;
    }
    expect(seen.size).toBe(30_003);
    expect(pages).toBe(31);
  });

  it("shows the groups that lead to an item on a later page", async () => {
    const { ok } = await sessionWith([shapeLayer([group("Outer", [group("Inner")])])]);
    const layerId = (await ok("get_editor_state")).layers[0].id;
    // Depth first: Outer, Inner, Inner box, Inner fill, Outer box, Outer fill.
    const page = await ok("get_layer_detail", { layerId, cursor: 2, limit: 1 });
    expect(page.shapes).toMatchObject([
      { name: "Outer", items: [{ name: "Inner", items: [{ name: "Inner box", type: "rectangle" }] }] },
    ]);
    expect(page.shapePage).toEqual({ cursor: 2, count: 1, total: 6, nextCursor: 3 });
    const whole = await ok("get_layer_detail", { layerId });
    expect(whole).not.toHaveProperty("shapePage");
    expect(whole).not.toHaveProperty("note");
    expect(whole.lottie).toMatchObject({ ty: 4 });
  });

  it("lists keyframes of a long animation in parts chosen by frame", async () => {
    const keys = Array.from({ length: 1000 }, (_, t) => ({
      t,
      s: [t, 0, 0],
      o: { x: [0], y: [0] },
      i: { x: [1], y: [1] },
    }));
    const { ok, errorOf } = await sessionWith(
      [shapeLayer([group("G")], { ...transform(), p: { a: 1, k: keys } })],
      1000,
    );
    const layerId = (await ok("get_editor_state")).layers[0].id;
    const first = (await ok("get_layer_detail", { layerId })).transform.position;
    expect(first.keyframes).toHaveLength(200);
    expect(first).toMatchObject({ keyframeCount: 1000, nextStartFrame: 200 });
    const next = (await ok("get_layer_detail", { layerId, startFrame: first.nextStartFrame })).transform.position;
    expect(next.keyframes[0]).toMatchObject({ frame: 200, value: [200, 0] });
    const range = (await ok("get_layer_detail", { layerId, startFrame: 10, endFrame: 19 })).transform.position;
    expect(range.keyframes.map((k: any) => k.frame)).toEqual([10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
    expect(range).not.toHaveProperty("nextStartFrame");
    expect(await errorOf("get_layer_detail", { layerId, startFrame: 20, endFrame: 10 })).toMatchObject({
      code: "INVALID_INPUT",
    });
  });
});

describe("jsonLengthUpTo", () => {
  it.each<[string, unknown]>([
    ["an object", { a: 1, b: 'x"y', c: [1, null, { d: true }], e: undefined, f: 1.5e-7 }],
    ["an array with holes", [undefined, "é", { "k\n": [] }]],
    ["text", "a\u0001b"],
  ])("counts %s exactly as JSON writes it", (_, value) => {
    expect(jsonLengthUpTo(value, 1000)).toBe(JSON.stringify(value).length);
  });

  it("answers more than the limit for a longer value, without reading all of it", () => {
    let read = 0;
    const big = Array.from({ length: 10_000 }, () => ({
      get i() {
        read++;
        return 1;
      },
    }));
    expect(jsonLengthUpTo(big, 100)).toBeGreaterThan(100);
    expect(read).toBeLessThan(100);
  });
});
