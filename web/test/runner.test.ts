import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Toolkit } from "../src/toolkit/registry";
import { ToolRunner } from "../src/toolkit/runner";
import { ToolError, type EditorReply, type ToolDefinition } from "../src/toolkit/types";
import { objectSchema } from "../src/toolkit/tools/common";
import { openToolSession } from "./toolSession";

const PIXEL_PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

/** A tool that runs until the test releases it or its signal fires. */
function gatedTool(name: string, log: string[]) {
  const gates = new Map<string, () => void>();
  const definition: ToolDefinition<{ tag: string }> = {
    name,
    description: "test",
    inputSchema: objectSchema({ tag: { type: "string", description: "label" } }, ["tag"]),
    examples: [],
    run: ({ tag }, { signal }) =>
      new Promise((resolve, reject) => {
        log.push(`start ${tag}`);
        signal.addEventListener("abort", () => {
          log.push(`abort ${tag}`);
          reject(signal.reason);
        });
        gates.set(tag, () => {
          log.push(`end ${tag}`);
          resolve({ data: { tag } });
        });
      }),
  };
  return { definition, release: (tag: string) => gates.get(tag)!() };
}

function setup(extra: ToolDefinition<any>[] = []) {
  const log: string[] = [];
  const gated = gatedTool("set_pen_tool", log);
  const toolkit = new Toolkit([gated.definition, ...extra]);
  const answers: Array<[string, EditorReply]> = [];
  const runner = new ToolRunner({
    execute: (name, input, signal) => toolkit.execute(name, input, signal),
    answer: (id, reply) => answers.push([id, reply]),
  });
  const call = (id: string, tag: string, name = "set_pen_tool") =>
    runner.receive({ type: "call", id, name, input: { tag } });
  return { log, runner, answers, call, release: gated.release };
}

/** Turns the fake event loop until `done` holds (a bounded number of turns). */
async function until(done: () => boolean): Promise<void> {
  for (let turn = 0; turn < 100 && !done(); turn++) await vi.advanceTimersByTimeAsync(1);
  if (!done()) throw new Error("The awaited event never came.");
}

/** One turn of the page's event loop (fake timers give a 0 ms timer set during a tick 1 ms). */
const flush = () => vi.advanceTimersByTimeAsync(1);
const CANCELLED = { ok: false, error: { code: "CANCELLED", message: "The tool call was cancelled." } };

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("ToolRunner", () => {
  it("runs calls one at a time in order of arrival and answers each", async () => {
    const { log, answers, call, release } = setup();
    call("a", "A");
    call("b", "B");
    call("c", "C");
    await flush();
    expect(log).toEqual(["start A"]);
    release("A");
    await flush();
    expect(log).toEqual(["start A", "end A", "start B"]);
    release("B");
    await flush();
    release("C");
    await flush();
    expect(log).toEqual(["start A", "end A", "start B", "end B", "start C", "end C"]);
    expect(answers).toEqual([
      ["a", { ok: true, data: { tag: "A" } }],
      ["b", { ok: true, data: { tag: "B" } }],
      ["c", { ok: true, data: { tag: "C" } }],
    ]);
  });

  it("counts the time limit from arrival, so a call queued too long never starts", async () => {
    const { log, answers, call, release } = setup();
    call("a", "A");
    await vi.advanceTimersByTimeAsync(20_000);
    call("b", "B"); // arrives at 20 s, expires at 45 s
    await vi.advanceTimersByTimeAsync(4_999);
    expect(answers).toEqual([]);
    await vi.advanceTimersByTimeAsync(1); // A reaches 25 s
    await flush(); // the runner's turn for the page's other tasks
    expect(log).toEqual(["start A", "abort A", "start B"]);
    expect(answers).toEqual([["a", CANCELLED]]);
    release("B"); // finishing before its own limit gives the normal result
    await flush();
    expect(answers[1]).toEqual(["b", { ok: true, data: { tag: "B" } }]);
  });

  it("stops a call whose time ran out while queued before it starts", async () => {
    const started: string[] = [];
    const answers: Array<[string, EditorReply]> = [];
    let releaseFirst: () => void = () => undefined;
    const runner = new ToolRunner({
      // A tool that ignores its signal keeps the queue busy past the limit.
      execute: (name) => {
        started.push(name);
        return new Promise((resolve) => (releaseFirst = () => resolve({ ok: true, data: name })));
      },
      answer: (id, reply) => answers.push([id, reply]),
    });
    runner.receive({ type: "call", id: "a", name: "slow", input: {} });
    runner.receive({ type: "call", id: "b", name: "queued", input: {} });
    await vi.advanceTimersByTimeAsync(30_000);
    releaseFirst();
    await flush();
    expect(started).toEqual(["slow"]);
    expect(answers).toEqual([
      ["a", { ok: true, data: "slow" }],
      ["b", CANCELLED],
    ]);
  });

  describe("while the page is busy", () => {
    /** A tool that takes `cost` ms of page time and resolves through microtasks only. */
    function busyPage(cost: number) {
      let clock = 0;
      const log: string[] = [];
      const busy: ToolDefinition<{ tag: string }> = {
        name: "duplicate_layer",
        description: "test",
        inputSchema: objectSchema({ tag: { type: "string", description: "label" } }, ["tag"]),
        examples: [],
        run: async ({ tag }) => {
          log.push(`start ${tag}`);
          for (let i = 0; i < 3; i++) {
            await Promise.resolve();
            clock += cost / 3;
          }
          log.push(`end ${tag}`);
          return { data: { tag } };
        },
      };
      const toolkit = new Toolkit([busy]);
      const answers: Array<[string, EditorReply]> = [];
      const runner = new ToolRunner({
        execute: (name, input, signal) => toolkit.execute(name, input, signal),
        answer: (id, reply) => answers.push([id, reply]),
        now: () => clock,
      });
      const call = (id: string) => runner.receive({ type: "call", id, name: "duplicate_layer", input: { tag: id } });
      return { log, answers, call, runner };
    }

    it("stops a queued call whose 25 s passed by the clock before it starts, though no timer could fire", async () => {
      const { log, answers, call } = busyPage(13_000);
      call("a");
      call("b");
      call("c");
      await until(() => answers.length === 3);
      // a ends at 13 s, b at 26 s (its own run is not stopped: nothing fired), c is 26 s old when its turn comes.
      expect(log).toEqual(["start a", "end a", "start b", "end b"]);
      expect(answers).toEqual([
        ["a", { ok: true, data: { tag: "a" } }],
        ["b", { ok: true, data: { tag: "b" } }],
        ["c", CANCELLED],
      ]);
    });

    it("lets the page's other tasks run between calls, so a cancel for a queued call is not lost", async () => {
      const { log, answers, call, runner } = busyPage(10);
      call("a");
      call("b");
      call("c");
      // Input and bridge messages arrive as tasks of their own.
      setTimeout(() => {
        log.push("click");
        runner.receive({ type: "cancel", id: "b" });
      }, 0);
      await until(() => answers.length === 2);
      expect(log).toEqual(["start a", "end a", "click", "start c", "end c"]);
      expect(answers.map(([id]) => id)).toEqual(["a", "c"]);
    });
  });

  // A cancel already on its way as a task when a heavy tool starts gets in
  // at the tool's first step, before the tool changes anything.
  it.each<[string, (layerId: string) => unknown]>([
    [
      "import_animation",
      () => ({ lottie: JSON.stringify({ v: "5.12.0", fr: 30, ip: 0, op: 60, w: 64, h: 64, layers: [] }) }),
    ],
    ["duplicate_layer", (layerId) => ({ layerId })],
    ["add_image_layer", () => ({ data: PIXEL_PNG, mimeType: "image/png" })],
    ["replace_image", () => ({ layerId: "L2", data: PIXEL_PNG, mimeType: "image/png" })],
    ["save_project_to_cloud", () => ({})],
    [
      "import_svg",
      () => ({
        svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="#2F6BFF"/></svg>',
      }),
    ],
  ])("%s stops between its steps when its cancel arrives", async (name, input) => {
    vi.useRealTimers(); // the setup's own checkpoints
    const session = await openToolSession();
    const layerId = (await session.ok("add_shape_layer", { shape: "ellipse" })).createdLayerId;
    await session.ok("add_image_layer", { data: PIXEL_PNG, mimeType: "image/png" });
    vi.useFakeTimers();
    const before = {
      project: session.core.openProject!.id,
      document: JSON.stringify(session.core.document),
      history: session.core.historyPosition,
    };
    const answers: string[] = [];
    const runner = new ToolRunner({
      execute: (n, i, signal) => session.call(n, i, signal),
      answer: (id) => answers.push(id),
    });
    setTimeout(() => runner.receive({ type: "cancel", id: "heavy" }), 0);
    runner.receive({ type: "call", id: "heavy", name, input: input(layerId) });
    runner.receive({ type: "call", id: "after", name: "get_editor_state", input: {} });
    await until(() => answers.length > 0);
    expect(answers).toEqual(["after"]);
    expect({
      project: session.core.openProject!.id,
      document: JSON.stringify(session.core.document),
      history: session.core.historyPosition,
    }).toEqual(before);
  });

  it("drops a cancelled queued call without starting it or answering", async () => {
    const { log, runner, answers, call, release } = setup();
    call("a", "A");
    call("b", "B");
    call("c", "C");
    await flush();
    runner.receive({ type: "cancel", id: "b" });
    runner.receive({ type: "cancel", id: "unknown" });
    release("A");
    await flush();
    release("C");
    await flush();
    expect(log).toEqual(["start A", "end A", "start C", "end C"]);
    expect(answers.map(([id]) => id)).toEqual(["a", "c"]);
  });

  it("aborts a running call on its cancel, answers nothing for it and moves on", async () => {
    const { log, runner, answers, call, release } = setup();
    call("a", "A");
    call("b", "B");
    await flush();
    runner.receive({ type: "cancel", id: "a" });
    await flush();
    expect(log).toEqual(["start A", "abort A", "start B"]);
    release("B");
    await flush();
    expect(answers).toEqual([["b", { ok: true, data: { tag: "B" } }]]);
  });

  it("on take-down aborts running and queued calls, answers none and ignores later messages", async () => {
    const { log, runner, answers, call } = setup();
    call("a", "A");
    call("b", "B");
    await flush();
    runner.takeDown();
    call("c", "C");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(log).toEqual(["start A", "abort A"]);
    expect(answers).toEqual([]);
  });

  it("answers the fixed errors", async () => {
    const failing: ToolDefinition<Record<string, never>> = {
      name: "get_path_nodes",
      description: "test",
      inputSchema: objectSchema({}),
      examples: [],
      run: () => {
        throw new TypeError("boom");
      },
    };
    const own: ToolDefinition<Record<string, never>> = {
      name: "get_layer_detail",
      description: "test",
      inputSchema: objectSchema({}),
      examples: [],
      run: () => {
        throw new ToolError("NOT_FOUND", "No layer has the id L9.");
      },
    };
    const { runner, answers } = setup([failing, own]);
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const cases: Array<[unknown, EditorReply]> = [
      [
        { name: "no_such_tool" },
        { ok: false, error: { code: "UNKNOWN_TOOL", message: "This editor does not provide no_such_tool." } },
      ],
      [
        { name: "get_path_nodes" },
        { ok: false, error: { code: "EDITOR_ERROR", message: "The editor could not finish the operation." } },
      ],
      [
        { name: "get_path_nodes", input: null },
        { ok: false, error: { code: "EDITOR_ERROR", message: "The editor could not finish the operation." } },
      ],
      [{ name: "get_layer_detail" }, { ok: false, error: { code: "NOT_FOUND", message: "No layer has the id L9." } }],
      [
        { name: "set_pen_tool", input: {} },
        { ok: false, error: { code: "INVALID_INPUT", message: "tag is required." } },
      ],
      [
        { name: "set_pen_tool", input: { tag: 3 } },
        { ok: false, error: { code: "INVALID_INPUT", message: "tag must be a string." } },
      ],
      [
        { name: "set_pen_tool", input: { tag: "x", extra: 1 } },
        { ok: false, error: { code: "INVALID_INPUT", message: "extra is not an accepted field." } },
      ],
      [
        { name: "get_layer_detail", input: [] },
        { ok: false, error: { code: "INVALID_INPUT", message: "The input must be an object." } },
      ],
    ];
    cases.forEach(([message, _], i) => runner.receive({ type: "call", id: `id${i}`, ...(message as object) }));
    await until(() => answers.length === cases.length);
    expect(answers).toEqual(cases.map(([, reply], i) => [`id${i}`, reply]));
    expect(logged).toHaveBeenCalledTimes(2);
    expect(logged.mock.calls[0][0]).toBe("[Kinetrope toolkit] get_path_nodes");
    expect(logged.mock.calls[0][1]).toBeInstanceOf(TypeError);
  });

  it("ignores messages that are not editor messages", async () => {
    const { runner, answers, call, release } = setup();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    for (const junk of [
      null,
      5,
      { type: "call", id: 7, name: "x" },
      { type: "other", id: "z" },
      { type: "call", id: "q" },
    ])
      runner.receive(junk);
    call("a", "A");
    await flush();
    release("A");
    await flush();
    expect(answers).toEqual([["a", { ok: true, data: { tag: "A" } }]]);
  });

  it("starts the next call only once a cancelled running call has stopped, which then changes nothing", async () => {
    // A tool in the middle of a wait (a save, say) when its cancel comes: it
    // checks its signal after the wait and stops before it changes anything.
    const log: string[] = [];
    let finishWait = () => {};
    const saving: ToolDefinition<{ tag: string }> = {
      name: "new_animation",
      description: "test",
      inputSchema: objectSchema({ tag: { type: "string", description: "label" } }, ["tag"]),
      examples: [],
      run: async ({ tag }, { signal }) => {
        log.push(`start ${tag}`);
        await new Promise<void>((resolve) => (finishWait = resolve));
        signal.throwIfAborted();
        log.push(`change ${tag}`);
        return { data: { tag } };
      },
    };
    const { log: gatedLog, answers, call, runner } = setup([saving]);
    call("a", "A", "new_animation");
    call("b", "B");
    await flush();
    runner.receive({ type: "cancel", id: "a" });
    await flush();
    expect(gatedLog).toEqual([]);
    finishWait();
    await flush();
    expect(log).toEqual(["start A"]);
    expect(gatedLog).toEqual(["start B"]);
    expect(answers).toEqual([]);
  });
});
