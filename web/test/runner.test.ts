import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Toolkit } from "../src/toolkit/registry";
import { ToolRunner } from "../src/toolkit/runner";
import { ToolError, type EditorReply, type ToolDefinition } from "../src/toolkit/types";
import { objectSchema } from "../src/toolkit/tools/common";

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
  const call = (id: string, tag: string, name = "set_pen_tool") => runner.receive({ type: "call", id, name, input: { tag } });
  return { log, runner, answers, call, release: gated.release };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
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
      [{ name: "no_such_tool" }, { ok: false, error: { code: "UNKNOWN_TOOL", message: "This editor does not provide no_such_tool." } }],
      [{ name: "get_path_nodes" }, { ok: false, error: { code: "EDITOR_ERROR", message: "The editor could not finish the operation." } }],
      [{ name: "get_path_nodes", input: null }, { ok: false, error: { code: "EDITOR_ERROR", message: "The editor could not finish the operation." } }],
      [{ name: "get_layer_detail" }, { ok: false, error: { code: "NOT_FOUND", message: "No layer has the id L9." } }],
      [{ name: "set_pen_tool", input: {} }, { ok: false, error: { code: "INVALID_INPUT", message: "tag is required." } }],
      [{ name: "set_pen_tool", input: { tag: 3 } }, { ok: false, error: { code: "INVALID_INPUT", message: "tag must be a string." } }],
      [{ name: "set_pen_tool", input: { tag: "x", extra: 1 } }, { ok: false, error: { code: "INVALID_INPUT", message: "extra is not an accepted field." } }],
      [{ name: "get_layer_detail", input: [] }, { ok: false, error: { code: "INVALID_INPUT", message: "The input must be an object." } }],
    ];
    cases.forEach(([message, _], i) => runner.receive({ type: "call", id: `id${i}`, ...(message as object) }));
    await flush();
    expect(answers).toEqual(cases.map(([, reply], i) => [`id${i}`, reply]));
    expect(logged).toHaveBeenCalledTimes(2);
    expect(logged.mock.calls[0][0]).toBe("[Kinetrope toolkit] get_path_nodes");
    expect(logged.mock.calls[0][1]).toBeInstanceOf(TypeError);
  });

  it("ignores messages that are not editor messages", async () => {
    const { runner, answers, call, release } = setup();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    for (const junk of [null, 5, { type: "call", id: 7, name: "x" }, { type: "other", id: "z" }, { type: "call", id: "q" }]) runner.receive(junk);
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
