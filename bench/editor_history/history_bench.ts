// One property edit, undo and redo on two big documents, through the page's
// own toolkit and editor core, beside the whole-copy history it replaced (a
// JSON copy of the document per edit, a JSON text snapshot per step). Built
// by run.mjs and run under node --expose-gc.

import { EditorCore } from "../../web/src/editor/core";
import { MemoryProjectStore } from "../../web/src/editor/projectStore";
import { createToolkit } from "../../web/src/toolkit/tools";
import { CloudProjectsClient } from "../../web/src/cloud/cloudProjects";

const EDITS = 200;
const TRAVELS = 50;

declare const gc: () => void;

const PNG_HEADER = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg";

function transform(x: number, y: number) {
  return { o: { a: 0, k: 100 }, r: { a: 0, k: 0 }, p: { a: 0, k: [x, y, 0] }, a: { a: 0, k: [0, 0, 0] }, s: { a: 0, k: [100, 100, 100] } };
}

function layer(ind: number, extra: Record<string, unknown>) {
  return { ddd: 0, ind, ty: 4, nm: `Layer ${ind}`, sr: 1, ao: 0, bm: 0, ip: 0, op: 300, st: 0, ks: transform(540, 540), shapes: [], ...extra };
}

/** An 8 MB embedded picture and 50 layers of 200 position keyframes each. */
function imageAndKeyframes() {
  const picture = PNG_HEADER + "A".repeat(8 * 1024 * 1024 - PNG_HEADER.length - 1) + "=";
  const layers: any[] = [{ ddd: 0, ind: 1, ty: 2, nm: "Photo", refId: "image_0", sr: 1, ao: 0, bm: 0, ip: 0, op: 300, st: 0, ks: transform(540, 540) }];
  for (let l = 0; l < 50; l++) {
    const k = Array.from({ length: 200 }, (_, i) => ({ t: i, s: [i * 2, l * 10, 0], o: { x: [0.42], y: [0] }, i: { x: [0.58], y: [1] } }));
    const ks = transform(540, 540);
    (ks as any).p = { a: 1, k };
    layers.push(layer(l + 2, { ks, shapes: [{ ty: "el", nm: "Dot", d: 1, p: { a: 0, k: [0, 0] }, s: { a: 0, k: [40, 40] } }] }));
  }
  return { v: "5.12.0", fr: 30, ip: 0, op: 300, w: 1080, h: 1080, assets: [{ id: "image_0", w: 1, h: 1, u: "", p: `data:image/png;base64,${picture}`, e: 1 }], layers };
}

/** 20,000 shapes: 20 layers of 1,000 groups, each a path with a fill and its transform. */
function manyShapes() {
  const layers: any[] = [];
  for (let l = 0; l < 20; l++) {
    const shapes = Array.from({ length: 1000 }, (_, i) => ({
      ty: "gr",
      nm: `Shape ${i}`,
      it: [
        { ty: "sh", nm: "Path", d: 1, ks: { a: 0, k: { c: true, v: [[0, 0], [10, 0], [10, 10], [0, 10]], i: [[0, 0], [0, 0], [0, 0], [0, 0]], o: [[0, 0], [0, 0], [0, 0], [0, 0]] } } },
        { ty: "fl", nm: "Fill", c: { a: 0, k: [0.2, 0.4, 1, 1] }, o: { a: 0, k: 100 }, r: 1 },
        { ty: "tr", p: { a: 0, k: [i % 100 * 10, Math.floor(i / 100) * 10] }, a: { a: 0, k: [0, 0] }, s: { a: 0, k: [100, 100] }, r: { a: 0, k: 0 }, o: { a: 0, k: 100 } },
      ],
    }));
    layers.push(layer(l + 1, { shapes }));
  }
  return { v: "5.12.0", fr: 30, ip: 0, op: 300, w: 1080, h: 1080, assets: [], layers };
}

const signedOut = new CloudProjectsClient({ base: "http://127.0.0.1:9/api", tokens: { accessToken: async () => ({ kind: "signedOut" }) } });

function heap(): number {
  gc();
  gc();
  return process.memoryUsage().heapUsed;
}

function stats(times: number[]) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p90: at(0.9), max: sorted[sorted.length - 1] };
}

const ms = (v: number) => `${v.toFixed(2)} ms`;
const mb = (v: number) => `${(v / 1024 / 1024).toFixed(1)} MB`;
const kb = (v: number) => `${(v / 1024).toFixed(0)} KB`;

interface Figures {
  edit: ReturnType<typeof stats>;
  undo: ReturnType<typeof stats>;
  redo: ReturnType<typeof stats>;
  historyHeap: number;
}

/** Ours: the real tools on the real core. */
async function ours(lottie: object, layerIds: (core: EditorCore) => string[]): Promise<Figures & { estimate: number; save: number }> {
  const core = new EditorCore(new MemoryProjectStore());
  const toolkit = createToolkit({ core, loadSkillDocument: async () => "", cloud: signedOut });
  const signal = new AbortController().signal;
  const call = async (name: string, input: unknown) => {
    const reply = await toolkit.execute(name, input, signal);
    if (!reply.ok) throw new Error(`${name}: ${reply.error.message}`);
  };
  await call("import_animation", { lottie });
  await core.flush();
  const ids = layerIds(core);
  // One edit first, so the lazily made parts of the first one are not counted as history.
  await call("update_layer", { layerId: ids[0], opacity: 99 });
  await core.flush();
  const before = heap();
  const edit: number[] = [];
  for (let i = 0; i < EDITS; i++) {
    const start = performance.now();
    await call("update_layer", { layerId: ids[i % ids.length], opacity: i % 100 });
    edit.push(performance.now() - start);
  }
  await core.flush();
  const historyHeap = heap() - before;
  const undo: number[] = [];
  const redo: number[] = [];
  for (let i = 0; i < TRAVELS; i++) {
    const start = performance.now();
    await call("edit_history", { action: "undo" });
    undo.push(performance.now() - start);
  }
  for (let i = 0; i < TRAVELS; i++) {
    const start = performance.now();
    await call("edit_history", { action: "redo" });
    redo.push(performance.now() - start);
  }
  // Saving is not part of an edit: the edits of 300 ms are saved together
  // later. For scale, the JSON text of one version (the in-memory store's copy).
  const start = performance.now();
  JSON.stringify(core.document);
  const save = performance.now() - start;
  return { edit: stats(edit), undo: stats(undo), redo: stats(redo), historyHeap, estimate: core.historyBytes, save };
}

/** The anchor: the whole-copy history, the same edit made on a JSON copy. */
function wholeCopy(lottie: any, layerIndices: number[]): Figures {
  let doc = { name: "Bench", background: "#FFFFFF", animation: JSON.parse(JSON.stringify(lottie)) };
  const history: string[] = [JSON.stringify(doc)];
  let index = 0;
  const before = heap();
  const edit: number[] = [];
  for (let i = 0; i < EDITS; i++) {
    const start = performance.now();
    const draft = JSON.parse(JSON.stringify(doc));
    draft.animation.layers[layerIndices[i % layerIndices.length]].ks.o = { a: 0, k: i % 100 };
    doc = draft;
    history.splice(index + 1);
    history.push(JSON.stringify(draft));
    index = history.length - 1;
    edit.push(performance.now() - start);
  }
  const historyHeap = heap() - before;
  const undo: number[] = [];
  const redo: number[] = [];
  for (let i = 0; i < TRAVELS; i++) {
    const start = performance.now();
    doc = JSON.parse(history[--index]);
    undo.push(performance.now() - start);
  }
  for (let i = 0; i < TRAVELS; i++) {
    const start = performance.now();
    doc = JSON.parse(history[++index]);
    redo.push(performance.now() - start);
  }
  void doc;
  return { edit: stats(edit), undo: stats(undo), redo: stats(redo), historyHeap };
}

async function run(name: string, make: () => any) {
  const text = JSON.stringify(make());
  const base = heap();
  const held = JSON.parse(text);
  const documentHeap = heap() - base;
  void held.layers.length;
  const lottie = JSON.parse(text);
  const count = lottie.layers.length;
  const ourFigures = await ours(lottie, (core) => core.layerSummaries().map((l) => l.id));
  const anchor = wholeCopy(lottie, Array.from({ length: count }, (_, i) => i));
  console.log(`\n${name}: ${mb(text.length)} of JSON, ${mb(documentHeap)} on the heap`);
  console.log(`  ${"".padEnd(28)}${"ours".padEnd(30)}${"whole copy".padEnd(30)}ratio (whole copy / ours, median)`);
  for (const op of ["edit", "undo", "redo"] as const) {
    const o = ourFigures[op];
    const a = anchor[op];
    console.log(`  ${op.padEnd(28)}${`${ms(o.median)} (p90 ${ms(o.p90)}, max ${ms(o.max)})`.padEnd(30)}${`${ms(a.median)} (max ${ms(a.max)})`.padEnd(30)}${(a.median / o.median).toFixed(0)}x`);
  }
  console.log(`  ${"history heap, 200 edits".padEnd(28)}${`${mb(ourFigures.historyHeap)} (${(ourFigures.historyHeap / documentHeap).toFixed(3)}x doc)`.padEnd(30)}${`${mb(anchor.historyHeap)} (${(anchor.historyHeap / documentHeap).toFixed(1)}x doc)`.padEnd(30)}`);
  console.log(`  ${"history estimate (its cap)".padEnd(28)}${kb(ourFigures.estimate)}`);
  console.log(`  ${"JSON text of one version".padEnd(28)}${ms(ourFigures.save)} (a save, once per burst of edits)`);
}

await run("8 MB image + 10,000 keyframes", imageAndKeyframes);
await run("20,000 shapes", manyShapes);
