import type { JsonSchema } from "./schema";

export interface PreviewImage {
  type: "image";
  mimeType: "image/png" | "image/jpeg";
  data: string;
}

/** What the page sends back for one call. */
export type EditorReply =
  { ok: true; data?: unknown; content?: PreviewImage[] } | { ok: false; error: { code: string; message: string } };

export interface ToolOutput {
  data?: unknown;
  content?: PreviewImage[];
}

export interface ToolAnnotations {
  readOnlyHint: boolean;
  untrustedContentHint: boolean;
}

export interface ToolDescriptor {
  name: string;
  description: string;
  inputSchema: JsonSchema & {
    type: "object";
    properties: Record<string, JsonSchema>;
    required: string[];
    additionalProperties: false;
  };
  annotations: ToolAnnotations;
}

export interface ToolContext {
  signal: AbortSignal;
  /**
   * Lets the page's other tasks run (its timers, input, a cancel for this
   * call), then throws if the call's signal fired meanwhile. Heavy tools
   * await it between their steps.
   */
  checkpoint(): Promise<void>;
}

export interface ToolDefinition<Input = Record<string, unknown>> {
  name: string;
  description: string;
  inputSchema: ToolDescriptor["inputSchema"];
  /** Examples of valid input, kept beside the schema so tests can hold the two together. */
  examples: Input[];
  /** The tool only reads: it changes neither the document nor the editor's state. */
  readOnly?: boolean;
  /** The answer carries none of the user's content (our own texts only). */
  trustedContent?: boolean;
  run(input: Input, context: ToolContext): Promise<ToolOutput> | ToolOutput;
}

/** A failure the tool itself reports, answered as {code, message}. */
export class ToolError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = "ToolError";
  }
}

export const invalidInput = (message: string) => new ToolError("INVALID_INPUT", message);
export const notFound = (message: string) => new ToolError("NOT_FOUND", message);
export const conflict = (message: string) => new ToolError("CONFLICT", message);
export const unsupported = (message: string) => new ToolError("UNSUPPORTED", message);

export const CANCELLED_MESSAGE = "The tool call was cancelled.";
export const EDITOR_ERROR_MESSAGE = "The editor could not finish the operation.";
export const PREVIEW_TOO_LARGE_MESSAGE = "The preview frame exceeded the relay size limit.";
