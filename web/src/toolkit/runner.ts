import { nextTask } from "../util/nextTask";
import { cancelledReply } from "./registry";
import type { EditorReply } from "./types";

/** How long a call may take, counted from its arrival at the page. */
export const CALL_TIME_LIMIT_MS = 25_000;

export type EditorMessage =
  { type: "call"; id: string; name: string; input?: unknown } | { type: "cancel"; id: string };

export type ExecuteTool = (name: string, input: unknown, signal: AbortSignal) => Promise<EditorReply>;
export type AnswerCall = (id: string, reply: EditorReply) => void;

export interface RunnerOptions {
  execute: ExecuteTool;
  answer: AnswerCall;
  /** Only tests change these. */
  callTimeLimitMs?: number;
  /** Milliseconds of a monotonic clock. */
  now?: () => number;
}

interface Call {
  id: string;
  name: string;
  input: unknown;
  controller: AbortController;
  /** When the call message arrived, by `now`. */
  arrivedAt: number;
  timer: ReturnType<typeof setTimeout>;
  /** The agent's cancel came; such a call is never answered. */
  cancelled: boolean;
}

export function parseEditorMessage(message: unknown): EditorMessage | null {
  if (message === null || typeof message !== "object") return null;
  const record = message as Record<string, unknown>;
  if (typeof record.id !== "string") return null;
  if (record.type === "cancel") return { type: "cancel", id: record.id };
  if (record.type === "call" && typeof record.name === "string") {
    return { type: "call", id: record.id, name: record.name, input: record.input };
  }
  return null;
}

/**
 * Runs forwarded tool calls one at a time in order of arrival. Each call has
 * one abort signal that fires on its cancel, on take-down, or when its time
 * from arrival runs out; only calls that were neither cancelled nor taken
 * down are answered.
 */
export class ToolRunner {
  private readonly queue: Call[] = [];
  private running: Call | null = null;
  private pumping = false;
  private down = false;
  private readonly limit: number;
  private readonly now: () => number;

  constructor(private readonly options: RunnerOptions) {
    this.limit = options.callTimeLimitMs ?? CALL_TIME_LIMIT_MS;
    this.now = options.now ?? (() => performance.now());
  }

  receive(raw: unknown): void {
    if (this.down) return;
    const message = parseEditorMessage(raw);
    if (!message) {
      console.warn("[Kinetrope toolkit] ignored a malformed editor message", raw);
      return;
    }
    if (message.type === "cancel") {
      this.cancel(message.id);
      return;
    }
    const controller = new AbortController();
    const call: Call = {
      id: message.id,
      name: message.name,
      input: message.input,
      controller,
      arrivedAt: this.now(),
      cancelled: false,
      timer: setTimeout(() => controller.abort(outOfTime()), this.limit),
    };
    this.queue.push(call);
    if (!this.pumping) void this.pump();
  }

  /** Stops every queued and running call; none of them is answered. */
  takeDown(): void {
    if (this.down) return;
    this.down = true;
    const calls = this.running ? [this.running, ...this.queue] : [...this.queue];
    this.queue.length = 0;
    for (const call of calls) {
      clearTimeout(call.timer);
      call.controller.abort(new DOMException("The editor view closed.", "AbortError"));
    }
  }

  get isDown(): boolean {
    return this.down;
  }

  private cancel(id: string): void {
    for (let i = this.queue.length - 1; i >= 0; i--) {
      const call = this.queue[i];
      if (call.id !== id) continue;
      this.queue.splice(i, 1);
      call.cancelled = true;
      clearTimeout(call.timer);
      call.controller.abort(new DOMException("The agent cancelled the call.", "AbortError"));
    }
    if (this.running && this.running.id === id) {
      this.running.cancelled = true;
      this.running.controller.abort(new DOMException("The agent cancelled the call.", "AbortError"));
    }
  }

  private async pump(): Promise<void> {
    this.pumping = true;
    try {
      while (!this.down && this.queue.length > 0) {
        await this.runNext();
        // Timers, input and the messages behind this call get their turn
        // before the next call: a burst of calls never holds the page.
        if (this.queue.length > 0) await nextTask();
      }
    } finally {
      this.pumping = false;
    }
  }

  private async runNext(): Promise<void> {
    const call = this.queue.shift()!;
    this.running = call;
    // The timer cannot fire while the page is busy, so the clock decides:
    // a call whose time ran out while it waited is not started at all.
    if (this.now() - call.arrivedAt >= this.limit) call.controller.abort(outOfTime());
    let reply: EditorReply;
    try {
      reply = call.controller.signal.aborted
        ? cancelledReply()
        : await this.options.execute(call.name, call.input ?? {}, call.controller.signal);
    } catch (error) {
      console.error("[Kinetrope toolkit] " + call.name, error);
      reply = { ok: false, error: { code: "EDITOR_ERROR", message: "The editor could not finish the operation." } };
    }
    clearTimeout(call.timer);
    this.running = null;
    if (!call.cancelled && !this.down) this.options.answer(call.id, reply);
  }
}

function outOfTime(): DOMException {
  return new DOMException("The tool call ran out of time.", "TimeoutError");
}
