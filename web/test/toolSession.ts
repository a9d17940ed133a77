import { CloudProjectsClient, type CloudProjects } from "../src/cloud/cloudProjects";
import { EditorCore } from "../src/editor/core";
import { MemoryProjectStore } from "../src/editor/projectStore";
import { createToolkit } from "../src/toolkit/tools";
import type { EditorReply } from "../src/toolkit/types";

/** The cloud as the tools see it with nobody signed in: nothing is ever sent. */
export const signedOutCloud = new CloudProjectsClient({
  base: "http://127.0.0.1:9/api",
  tokens: { accessToken: async () => ({ kind: "signedOut" }) },
});

export interface ToolSession {
  core: EditorCore;
  /** The raw reply of one tool call, cancelled when the signal fires. */
  call: (name: string, input?: unknown, signal?: AbortSignal) => Promise<EditorReply>;
  /** The data of a call that must succeed; throws with the error otherwise. */
  ok: (name: string, input?: unknown) => Promise<any>;
  /** The error of a call, or null when it succeeded. */
  errorOf: (name: string, input: unknown) => Promise<{ code: string; message: string } | null>;
}

/** A fresh editor core with its toolkit, and a new animation already open. */
export async function openToolSession(
  animation: Record<string, unknown> = {},
  cloud: CloudProjects = signedOutCloud,
): Promise<ToolSession> {
  const core = new EditorCore(new MemoryProjectStore());
  const toolkit = createToolkit({ core, loadSkillDocument: async () => "", cloud });
  const call: ToolSession["call"] = (name, input = {}, signal = new AbortController().signal) =>
    toolkit.execute(name, input, signal);
  const ok: ToolSession["ok"] = async (name, input = {}) => {
    const reply = await call(name, input);
    if (!reply.ok) throw new Error(`${name}: ${reply.error.code} ${reply.error.message}`);
    return reply.data;
  };
  const errorOf: ToolSession["errorOf"] = async (name, input) => {
    const reply = await call(name, input);
    return reply.ok ? null : reply.error;
  };
  await ok("new_animation", animation);
  return { core, call, ok, errorOf };
}
