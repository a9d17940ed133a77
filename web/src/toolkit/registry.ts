import { nextTask } from "../util/nextTask";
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

/** Every tool of the editor, in the order the page registers them. */
export const TOOL_ORDER = [
  "get_motion_design_skill",
  "list_projects",
  "list_cloud_projects",
  "open_project",
  "close_project",
  "save_project_to_cloud",
  "get_editor_state",
  "set_pen_tool",
  "get_path_nodes",
  "new_animation",
  "get_layer_detail",
  "import_animation",
  "update_animation",
  "add_image_layer",
  "import_svg",
  "replace_image",
  "edit_image_layer",
  "delete_layers",
  "duplicate_layer",
  "copy_layers",
  "cut_layers",
  "paste_layers",
  "reorder_layer",
  "split_layer",
  "group_layers",
  "ungroup_layer",
  "set_layer_parent",
  "precompose_layers",
  "enter_precomp",
  "exit_precomp",
  "expand_precomp",
  "align_layers",
  "distribute_layers",
  "set_shape_geometry",
  "set_shape_group_transform",
  "set_shape_paint",
  "set_text_style",
  "set_precomp_time",
  "add_shape_effect",
  "update_shape_effect",
  "remove_shape_effect",
  "set_text_keyframe",
  "copy_keyframes",
  "paste_keyframes",
  "set_keyframe_curve",
  "add_null_layer",
  "select_layers",
  "set_layer_switches",
  "set_layer_timing",
  "set_timeline_view",
  "add_layer_effect",
  "update_layer_effect",
  "remove_layer_effect",
  "add_shape_layer",
  "add_pen_path",
  "add_pencil_stroke",
  "update_path_nodes",
  "bend_path_segment",
  "convert_shape_to_path",
  "edit_path_topology",
  "add_text_layer",
  "update_layer",
  "set_layer_gradient",
  "set_layer_anchor",
  "add_keyframes",
  "remove_keyframes",
  "set_transform_keyframe",
  "move_keyframes",
  "ease_keyframes",
  "remove_timeline_keyframes",
  "add_layer_mask",
  "update_layer_mask",
  "remove_layer_mask",
  "set_track_matte",
  "preview",
  "edit_history",
] as const;

export type ToolName = (typeof TOOL_ORDER)[number];

const READ_ONLY_TOOLS: ReadonlySet<string> = new Set([
  "get_motion_design_skill",
  "list_projects",
  "list_cloud_projects",
  "get_editor_state",
  "get_path_nodes",
  "get_layer_detail",
]);

/** Our own skill texts are the one tool result that carries no user content. */
const TRUSTED_CONTENT_TOOLS: ReadonlySet<string> = new Set(["get_motion_design_skill"]);

const ORDER_INDEX = new Map<string, number>(TOOL_ORDER.map((name, index) => [name, index]));

export class Toolkit {
  private readonly tools = new Map<string, ToolDefinition<any>>();
  readonly descriptors: ToolDescriptor[];

  constructor(definitions: ToolDefinition<any>[]) {
    for (const definition of definitions) {
      if (!ORDER_INDEX.has(definition.name)) throw new Error(`Unknown tool definition ${definition.name}`);
      if (this.tools.has(definition.name)) throw new Error(`Tool ${definition.name} is defined twice`);
      this.tools.set(definition.name, definition);
    }
    this.descriptors = [...this.tools.values()]
      .sort((a, b) => ORDER_INDEX.get(a.name)! - ORDER_INDEX.get(b.name)!)
      .map((definition) => ({
        name: definition.name,
        description: definition.description,
        inputSchema: definition.inputSchema,
        annotations: {
          readOnlyHint: READ_ONLY_TOOLS.has(definition.name),
          untrustedContentHint: !TRUSTED_CONTENT_TOOLS.has(definition.name),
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
    const input = rawInput ?? {};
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
