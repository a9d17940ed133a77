import { compositionToDraw } from "../../editor/compositionFrame";
import { capturePreview, canvasFrameEncoder, type FrameEncoder } from "../../editor/previewCapture";
import { layerAnywhere } from "../../editor/model/stack";
import { conflict, invalidInput, type ToolDefinition } from "../types";
import {
  ANSWER_BOUNDS,
  boundedLayerList,
  cursorSchema,
  isPartial,
  limitSchema,
  pageNote,
  pageOf,
} from "./answerBounds";
import { animationSummary, objectSchema, projectSummary, requireDocument, type EditorServices } from "./common";

/** Where the tools are working: the top level ("root") or the precomp entered. */
export function activeComposition(core: EditorServices["core"]) {
  const path = core.compositionPath;
  const anim = core.activeAnimation!;
  return {
    id: path.length === 0 ? "root" : path[path.length - 1],
    name:
      path.length === 0
        ? core.document!.name
        : (layerAnywhere(core.document!.animation, path[path.length - 1])?.nm ?? ""),
    path: [...path],
    width: anim.w,
    height: anim.h,
    inFrame: anim.ip,
    outFrame: anim.op,
  };
}

export function editorStateTool({ core }: EditorServices): ToolDefinition<{ cursor?: number; limit?: number }> {
  return {
    name: "get_editor_state",
    readOnly: true,
    description:
      "Read the editor: the open project, the animation's size, frame rate, in/out frames and background, the current frame, the active composition, the layer list (top layer first, with ids, names, types, parents, in/out frames, visibility and lock), the selection and the stage tool (selection or the pen, with the pen's paint). Read it before editing. A long layer list comes in pages: the answer then has layerPage and a note, and cursor reads on.",
    inputSchema: objectSchema({
      cursor: cursorSchema("layer list (0 is the top layer)"),
      limit: limitSchema("layers", ANSWER_BOUNDS.layers),
    }),
    examples: [{}, { cursor: 300, limit: 100 }],
    run({ cursor, limit = ANSWER_BOUNDS.layers }) {
      const { items: layers, page } = pageOf(core.layerSummaries(), cursor, limit);
      const paged = isPartial(page) || page.cursor > 0;
      return {
        data: {
          project: projectSummary(core),
          animation: animationSummary(core),
          // In the frames of the active composition, as preview and the keyframe tools count them.
          currentFrame: core.document
            ? core.currentFrame - compositionToDraw(core.document.animation, core.compositionPath).offset
            : null,
          activeComposition: core.document ? activeComposition(core) : null,
          layers,
          ...(paged
            ? {
                layerPage: page,
                note: pageNote("layers (top layer first)", page, (next) => `cursor ${next} lists the next ones.`),
              }
            : {}),
          selection: [...core.selection],
          timelineView: core.document ? core.timelineView : null,
          history: { historyIndex: core.historyPosition, canUndo: core.canUndo, canRedo: core.canRedo },
          tool: { mode: core.toolMode, penStyle: core.penStyle },
        },
      };
    },
  };
}

export interface PreviewInput {
  action: "capture" | "seek";
  frame?: number;
}

/** Tests give their own encoder; the page paints real canvases. */
export type PreviewEncoderFactory = (
  frame: { canvas: CanvasImageSource & { width: number; height: number } },
  background: string,
) => FrameEncoder;

export function previewTool(
  { core }: EditorServices,
  encoderFor: PreviewEncoderFactory = (frame, background) => canvasFrameEncoder(frame.canvas, background),
): ToolDefinition<PreviewInput> {
  return {
    name: "preview",
    description:
      'Look at the active composition (inside a precomp: that precomp alone, at its own size and in its own frames). action "capture" answers an image of the current frame (at most 512 pixels on its longer side) over the stage background; give frame to move there first. action "seek" only moves the current frame.',
    inputSchema: objectSchema(
      {
        action: {
          type: "string",
          enum: ["capture", "seek"],
          description: '"capture" to get an image of the frame, "seek" to move the current frame.',
        },
        frame: {
          type: "number",
          minimum: 0,
          description:
            "Frame to move to first, in frames of the active composition as the keyframe tools count them; clamped to the animation's in/out range.",
        },
      },
      ["action"],
    ),
    examples: [{ action: "capture" }, { action: "capture", frame: 15 }, { action: "seek", frame: 42.5 }],
    async run({ action, frame }, { checkpoint }) {
      requireDocument(core);
      const doc = core.document!;
      if (action === "seek" && frame === undefined) throw invalidInput('frame is required for action "seek".');
      // Inside a precomp the agent keys in the precomp's frames: the capture shows
      // what it edits there, at the frame it names.
      const { animation, offset } = compositionToDraw(doc.animation, core.compositionPath);
      const rootFrame = frame === undefined ? core.currentFrame : core.setCurrentFrame(frame + offset);
      const current = rootFrame - offset;
      if (action === "seek") return { data: { currentFrame: current } };
      const stage = core.stage;
      if (!stage) throw conflict("The editor stage is not shown, so there is nothing to capture.");
      const rendered = await stage.renderFrame(animation, rootFrame);
      await checkpoint();
      const captured = capturePreview(rendered.canvas, encoderFor(rendered, doc.background));
      return {
        data: {
          frame: current,
          width: captured.size.width,
          height: captured.size.height,
          mimeType: captured.image.mimeType,
        },
        content: [captured.image],
      };
    },
  };
}

export interface HistoryInput {
  action: "undo" | "redo" | "list";
  steps?: number;
}

export function editHistoryTool({ core }: EditorServices): ToolDefinition<HistoryInput> {
  return {
    name: "edit_history",
    description:
      "Undo or redo edits of the open project, or list its history. Every change made by a tool or in the editor is one step; historyIndex is the step shown now.",
    inputSchema: objectSchema(
      {
        action: { type: "string", enum: ["undo", "redo", "list"], description: "What to do with the history." },
        steps: {
          type: "integer",
          minimum: 1,
          maximum: 200,
          description: "How many steps to undo or redo; defaults to 1.",
        },
      },
      ["action"],
    ),
    examples: [{ action: "undo" }, { action: "redo", steps: 2 }, { action: "list" }],
    run({ action, steps }) {
      requireDocument(core);
      if (action === "list") {
        if (steps !== undefined) throw invalidInput('steps is only used with action "undo" or "redo".');
        return { data: { historyIndex: core.historyPosition, entries: core.historyEntries() } };
      }
      const want = steps ?? 1;
      if (action === "undo" && !core.canUndo) throw conflict("There is nothing to undo.");
      if (action === "redo" && !core.canRedo) throw conflict("There is nothing to redo.");
      const moved = core.travel(action === "undo" ? -want : want);
      return {
        data: {
          moved,
          historyIndex: core.historyPosition,
          canUndo: core.canUndo,
          canRedo: core.canRedo,
          animation: animationSummary(core),
          ...boundedLayerList(core),
        },
      };
    },
  };
}

export function timelineViewTool({
  core,
}: EditorServices): ToolDefinition<{ startFrame?: number; endFrame?: number; reset?: boolean; frame?: number }> {
  return {
    name: "set_timeline_view",
    description:
      "Choose which frames the editor's timeline shows (to point the user at a part of the animation) and optionally move the current frame. reset true shows the whole animation again. Not an undo step.",
    inputSchema: objectSchema({
      startFrame: { type: "number", minimum: 0, maximum: 100000, description: "First frame the timeline shows." },
      endFrame: {
        type: "number",
        minimum: 0,
        maximum: 100000,
        description: "Last frame the timeline shows; after startFrame.",
      },
      reset: {
        type: "boolean",
        description: "True shows the whole animation; cannot be combined with startFrame or endFrame.",
      },
      frame: {
        type: "number",
        minimum: 0,
        maximum: 100000,
        description: "Frame to make current; clamped to the animation.",
      },
    }),
    examples: [{ startFrame: 20, endFrame: 60 }, { reset: true, frame: 0 }, { frame: 45 }],
    run({ startFrame, endFrame, reset, frame }) {
      requireDocument(core);
      const ranged = startFrame !== undefined || endFrame !== undefined;
      if (reset && ranged) throw invalidInput("reset cannot be combined with startFrame or endFrame.");
      if (!reset && !ranged && frame === undefined) throw invalidInput("Give startFrame and endFrame, reset or frame.");
      if (ranged) {
        const current = core.timelineView;
        const start = startFrame ?? current.startFrame;
        const end = endFrame ?? current.endFrame;
        if (end <= start) throw invalidInput(`endFrame (${end}) must be after startFrame (${start}).`);
        core.setTimelineView({ startFrame: start, endFrame: end });
      } else if (reset) core.setTimelineView(null);
      if (frame !== undefined) core.setCurrentFrame(frame);
      return { data: { view: core.timelineView, currentFrame: core.currentFrame } };
    },
  };
}
