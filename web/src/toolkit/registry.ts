import { nextTask } from "../util/nextTask";
import { withListedNames } from "./names";
import { checkValue } from "./schema";
import {
  CANCELLED_MESSAGE,
  EDITOR_ERROR_MESSAGE,
  ToolError,
  type EditorReply,
  type ToolDefinition,
  type ToolDescriptor,
  type ToolOutput,
} from "./types";

/** The tools in the order given, each answering through `execute`. */
export class Toolkit {
  private readonly tools = new Map<string, ToolDefinition<any>>();
  readonly descriptors: ToolDescriptor[];

  constructor(definitions: ToolDefinition<any>[]) {
    for (const definition of definitions) {
      if (this.tools.has(definition.name)) throw new Error(`Tool ${definition.name} is defined twice`);
      this.tools.set(definition.name, definition);
    }
    this.descriptors = definitions.map((definition) => ({
      name: definition.name,
      description: definition.description,
      inputSchema: definition.inputSchema,
      annotations: {
        readOnlyHint: definition.readOnly === true,
        untrustedContentHint: definition.trustedContent !== true,
      },
    }));
  }

  definition(name: string): ToolDefinition<any> | undefined {
    return this.tools.get(name);
  }

  /** Runs one tool and turns every outcome into the reply the native side expects. */
  async execute(name: string, rawInput: unknown, signal: AbortSignal): Promise<EditorReply> {
    const definition = this.tools.get(name);
    if (!definition) {
      return { ok: false, error: { code: "UNKNOWN_TOOL", message: `This editor does not provide ${name}.` } };
    }
    if (signal.aborted) return cancelledReply();
    const named = withListedNames(definition.inputSchema, rawInput ?? {});
    if ("problem" in named) return { ok: false, error: { code: "INVALID_INPUT", message: named.problem } };
    const input = named.input;
    const problem = checkValue(definition.inputSchema, input);
    if (problem) return { ok: false, error: { code: "INVALID_INPUT", message: problem.message } };

    let output: ToolOutput;
    try {
      // The tool's own outcome, even after its signal fired: the next call
      // starts only once this one has stopped, so calls never overlap and a
      // cancelled tool stops at its last check before it changes anything.
      const checkpoint = async () => {
        await nextTask();
        signal.throwIfAborted();
      };
      output = await definition.run(input, { signal, checkpoint });
    } catch (error) {
      if (signal.aborted) return cancelledReply();
      if (error instanceof ToolError) return { ok: false, error: { code: error.code, message: error.message } };
      console.error("[Kinetrope toolkit] " + name, error);
      return { ok: false, error: { code: "EDITOR_ERROR", message: EDITOR_ERROR_MESSAGE } };
    }
    const reply: EditorReply = { ok: true };
    if (output && output.data !== undefined) reply.data = output.data;
    if (output && output.content && output.content.length > 0) reply.content = output.content;
    return reply;
  }
}

export function cancelledReply(): EditorReply {
  return { ok: false, error: { code: "CANCELLED", message: CANCELLED_MESSAGE } };
}
