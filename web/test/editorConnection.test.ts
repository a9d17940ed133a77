import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorCore } from "../src/editor/core";
import { MemoryProjectStore } from "../src/editor/projectStore";
import { createToolkit } from "../src/toolkit/tools";
import { connectEditor, type EditorConnectionPort } from "../src/workspace/editorConnection";
import { signedOutCloud } from "./toolSession";

/** A stand-in for the native side that records the commands in order. */
function fakeNative(options: { register?: "ok" | "reject" | "hold"; finish?: "ok" | "reject" } = {}) {
  const calls: Array<[string, ...unknown[]]> = [];
  let deliver: (message: unknown) => void = () => undefined;
  let settleRegister: (ok: boolean) => void = () => undefined;
  const port: EditorConnectionPort = {
    createChannel(onMessage) {
      deliver = onMessage;
      return { id: 7, toJSON: () => "__CHANNEL__:7" };
    },
    registerEditor(connectionId, tools, channel) {
      calls.push(["register_editor", connectionId, tools, channel]);
      if (options.register === "hold")
        return new Promise((resolve, reject) => (settleRegister = (ok) => (ok ? resolve(null) : reject("no"))));
      return options.register === "reject"
        ? Promise.reject("Only the main window may do this.")
        : Promise.resolve(null);
    },
    unregisterEditor(connectionId) {
      calls.push(["unregister_editor", connectionId]);
      return Promise.reject("ignored");
    },
    finishEditorCall(connectionId, id, result) {
      calls.push(["finish_editor_call", connectionId, id, result]);
      return options.finish === "reject" ? Promise.reject("bad result") : Promise.resolve(null);
    },
  };
  return {
    port,
    calls,
    send: (message: unknown) => deliver(message),
    settleRegister: (ok: boolean) => settleRegister(ok),
  };
}

const toolkit = createToolkit({
  core: new EditorCore(new MemoryProjectStore()),
  loadSkillDocument: async () => "# Skill",
  cloud: signedOutCloud,
});
const flush = () => vi.advanceTimersByTimeAsync(0);
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("connectEditor", () => {
  it("registers once with a fresh v4 connection id, the descriptors and the channel, and answers calls", async () => {
    const native = fakeNative();
    const first = connectEditor(toolkit, native.port);
    const second = connectEditor(toolkit, native.port);
    await flush();
    expect(first.connectionId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(second.connectionId).not.toBe(first.connectionId);
    const [command, connectionId, tools, channel] = native.calls[0];
    expect([command, connectionId]).toEqual(["register_editor", first.connectionId]);
    expect(tools).toBe(toolkit.descriptors);
    expect(toolkit.descriptors).toHaveLength(76);
    expect(JSON.stringify({ channel })).toBe('{"channel":"__CHANNEL__:7"}');

    native.send({ type: "call", id: "c1", name: "get_motion_design_skill", input: { skill: "kinetrope-pseudo-3d" } });
    await flush();
    expect(native.calls.at(-1)).toEqual([
      "finish_editor_call",
      second.connectionId,
      "c1",
      { ok: true, data: { skill: "kinetrope-pseudo-3d", markdown: "# Skill" } },
    ]);
  });

  it("takes down by going quiet first, then unregistering, and ignores the unregister's failure", async () => {
    const native = fakeNative();
    const connection = connectEditor(toolkit, native.port);
    await flush();
    native.send({ type: "call", id: "c1", name: "list_projects", input: {} });
    connection.takeDown();
    await flush();
    native.send({ type: "call", id: "c2", name: "list_projects", input: {} });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(native.calls.map(([name]) => name)).toEqual(["register_editor", "unregister_editor"]);
    expect(native.calls[1][1]).toBe(connection.connectionId);
    expect(errors).not.toHaveBeenCalled();
  });

  it("unregisters only after the registration succeeded, even when it lands after the take-down", async () => {
    const held = fakeNative({ register: "hold" });
    const late = connectEditor(toolkit, held.port);
    late.takeDown();
    await flush();
    expect(held.calls.map(([name]) => name)).toEqual(["register_editor"]);
    held.settleRegister(true);
    await flush();
    expect(held.calls.map(([name]) => name)).toEqual(["register_editor", "unregister_editor"]);

    const refused = fakeNative({ register: "hold" });
    connectEditor(toolkit, refused.port).takeDown();
    refused.settleRegister(false);
    await flush();
    expect(refused.calls.map(([name]) => name)).toEqual(["register_editor"]);
  });

  it("logs a refused registration once and does not retry", async () => {
    const native = fakeNative({ register: "reject" });
    const connection = connectEditor(toolkit, native.port);
    await vi.advanceTimersByTimeAsync(60_000);
    connection.takeDown();
    await flush();
    expect(native.calls.map(([name]) => name)).toEqual(["register_editor"]);
    expect(errors.mock.calls).toEqual([["Could not register the desktop editor."]]);
  });

  it("logs when the bridge cannot make a channel and does not register", () => {
    const native = fakeNative();
    native.port.createChannel = () => {
      throw new Error("The desktop bridge is unavailable.");
    };
    connectEditor(toolkit, native.port).takeDown();
    expect(native.calls).toEqual([]);
    expect(errors.mock.calls).toEqual([["The desktop bridge is unavailable."]]);
  });

  it("logs a refused result while the mount is up", async () => {
    const native = fakeNative({ finish: "reject" });
    connectEditor(toolkit, native.port);
    await flush();
    native.send({ type: "call", id: "c1", name: "list_projects" });
    await flush();
    expect(native.calls.at(-1)?.slice(0, 3)).toEqual(["finish_editor_call", expect.any(String), "c1"]);
    expect(errors.mock.calls).toEqual([["Could not return the MCP tool result."]]);
  });
});
