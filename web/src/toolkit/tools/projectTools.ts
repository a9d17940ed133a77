import { emptyAnimation, lottieProblem, type LottieAnimation } from "../../editor/lottie";
import { applySettings } from "../../editor/model/animation";
import { invalidInput, notFound, type ToolDefinition } from "../types";
import { boundedLayerList } from "./answerBounds";
import {
  animationSummary,
  colorSchema,
  objectSchema,
  projectSummary,
  requireDocument,
  type EditorServices,
} from "./common";

const SKILLS = ["kinetrope-motion-design", "kinetrope-playful-animation", "kinetrope-pseudo-3d"] as const;
const REFERENCES = ["direction", "timing", "recipes", "review"] as const;

export function skillTool(
  services: EditorServices,
): ToolDefinition<{ skill?: (typeof SKILLS)[number]; reference?: (typeof REFERENCES)[number] }> {
  return {
    name: "get_motion_design_skill",
    readOnly: true,
    trustedContent: true,
    description:
      'Read Kinetrope\'s motion-design guidance as Markdown. Start with skill "kinetrope-motion-design" (the default, so {} reads it) for how to plan, time and review an animation; its references go deeper (direction, timing, recipes, review). "kinetrope-playful-animation" covers bouncy, characterful motion and "kinetrope-pseudo-3d" covers faking depth with 2D layers.',
    inputSchema: objectSchema({
      skill: {
        type: "string",
        enum: SKILLS,
        description: 'Which skill document to read; defaults to "kinetrope-motion-design".',
      },
      reference: {
        type: "string",
        enum: REFERENCES,
        description: "A reference document of kinetrope-motion-design to read instead of its main text.",
      },
    }),
    examples: [
      {},
      { reference: "recipes" },
      { skill: "kinetrope-motion-design" },
      { skill: "kinetrope-motion-design", reference: "timing" },
      { skill: "kinetrope-pseudo-3d" },
    ],
    async run({ skill = "kinetrope-motion-design", reference }) {
      if (reference !== undefined && skill !== "kinetrope-motion-design") {
        throw invalidInput('reference is only available with skill "kinetrope-motion-design".');
      }
      const path = reference ? `${skill}/references/${reference}.md` : `${skill}/SKILL.md`;
      const markdown = await services.loadSkillDocument(path);
      return {
        data: {
          skill,
          ...(reference ? { reference } : {}),
          ...(skill === "kinetrope-motion-design" && !reference ? { references: [...REFERENCES] } : {}),
          markdown,
        },
      };
    },
  };
}

export function listProjectsTool({ core }: EditorServices): ToolDefinition<Record<string, never>> {
  return {
    name: "list_projects",
    readOnly: true,
    description:
      "List the animation projects saved on this computer, most recently changed first, with their size, frame rate and frame range.",
    inputSchema: objectSchema({}),
    examples: [{}],
    async run() {
      const projects = await core.listProjects();
      return { data: { projects, openProjectId: core.openProject?.id ?? null } };
    },
  };
}

export function openProjectTool({ core }: EditorServices): ToolDefinition<{ projectId: string }> {
  return {
    name: "open_project",
    description:
      "Open a saved local project by its id (from list_projects); the project open before is saved and closed. Answers the opened animation's summary and layers.",
    inputSchema: objectSchema(
      {
        projectId: {
          type: "string",
          minLength: 1,
          description: "The id of the project to open, as list_projects answers it.",
        },
      },
      ["projectId"],
    ),
    examples: [{ projectId: "3f0c8a52-1a2b-4c3d-8e9f-0a1b2c3d4e5f" }],
    async run({ projectId }, { signal }) {
      const opened = await core.openProjectById(projectId, signal);
      if (!opened) throw notFound(`No local project has the id ${projectId}.`);
      return {
        data: {
          project: projectSummary(core),
          animation: animationSummary(core),
          ...boundedLayerList(core),
          historyIndex: core.historyPosition,
        },
      };
    },
  };
}

export function closeProjectTool({ core }: EditorServices): ToolDefinition<Record<string, never>> {
  return {
    name: "close_project",
    description:
      "Save and close the open project. The editor then has no animation until one is opened, created or imported.",
    inputSchema: objectSchema({}),
    examples: [{}],
    async run() {
      requireDocument(core);
      const closed = await core.closeProject();
      return { data: { closedProjectId: closed?.id ?? null } };
    },
  };
}

const animationFields = {
  width: { type: "integer", minimum: 1, maximum: 8192, description: "Composition width in pixels." },
  height: { type: "integer", minimum: 1, maximum: 8192, description: "Composition height in pixels." },
  frameRate: { type: "number", exclusiveMinimum: 0, maximum: 120, description: "Frames per second." },
  background: colorSchema('Stage background colour behind the animation, as "#RRGGBB" or "#RRGGBBAA".'),
} as const;

export interface NewAnimationInput {
  name?: string;
  width?: number;
  height?: number;
  frameRate?: number;
  durationFrames?: number;
  background?: string;
}

export function newAnimationTool({ core }: EditorServices): ToolDefinition<NewAnimationInput> {
  return {
    name: "new_animation",
    description:
      "Create a new local project with an empty animation and open it (the project open before is saved and closed). Defaults: 1080 x 1080 pixels, 30 fps, 90 frames, white background.",
    inputSchema: objectSchema({
      name: { type: "string", minLength: 1, maxLength: 120, description: "Project and animation name." },
      ...animationFields,
      durationFrames: {
        type: "integer",
        minimum: 1,
        maximum: 100000,
        description: "Length of the animation in frames (its out frame; the in frame is 0).",
      },
    }),
    examples: [
      {},
      { name: "Logo reveal", width: 1920, height: 1080, frameRate: 60, durationFrames: 180, background: "#101820" },
    ],
    async run(input, { signal }) {
      const name = input.name ?? "Untitled animation";
      const animation = emptyAnimation({
        name,
        width: input.width ?? 1080,
        height: input.height ?? 1080,
        frameRate: input.frameRate ?? 30,
        durationFrames: input.durationFrames ?? 90,
      });
      await core.createProject(name, input.background ?? "#FFFFFF", animation, "New animation", signal);
      return {
        data: { project: projectSummary(core), animation: animationSummary(core), historyIndex: core.historyPosition },
      };
    },
  };
}

export function importAnimationTool({
  core,
}: EditorServices): ToolDefinition<{ lottie: unknown; name?: string; background?: string }> {
  return {
    name: "import_animation",
    description:
      "Import a Lottie JSON animation as a new local project and open it. Layers and shape items without ids get them; answers the layer list with those ids.",
    inputSchema: objectSchema(
      {
        lottie: {
          type: ["object", "string"],
          description: "The Lottie animation: a JSON object, or its JSON text.",
        },
        name: {
          type: "string",
          minLength: 1,
          maxLength: 120,
          description: "Project name; defaults to the animation's own name (nm).",
        },
        background: colorSchema('Stage background colour, as "#RRGGBB" or "#RRGGBBAA"; defaults to white.'),
      },
      ["lottie"],
    ),
    examples: [
      { lottie: { v: "5.12.0", fr: 30, ip: 0, op: 60, w: 512, h: 512, layers: [] } },
      {
        lottie: '{"v":"5.7.0","fr":24,"ip":0,"op":48,"w":100,"h":100,"layers":[]}',
        name: "Spinner",
        background: "#000000",
      },
    ],
    async run(input, { signal, checkpoint }) {
      let value = input.lottie;
      if (typeof value === "string") {
        try {
          value = JSON.parse(value);
        } catch {
          throw invalidInput("lottie is not valid JSON text.");
        }
        await checkpoint();
      }
      const problem = lottieProblem(value);
      if (problem) throw invalidInput(`lottie: ${problem}`);
      await checkpoint();
      const animation = value as LottieAnimation;
      const name =
        input.name ??
        (typeof animation.nm === "string" && animation.nm.trim() !== "" ? animation.nm : "Imported animation");
      await core.createProject(name, input.background ?? "#FFFFFF", animation, "Import animation", signal);
      return {
        data: {
          project: projectSummary(core),
          animation: animationSummary(core),
          ...boundedLayerList(core),
          historyIndex: core.historyPosition,
        },
      };
    },
  };
}

export interface UpdateAnimationInput {
  name?: string;
  width?: number;
  height?: number;
  frameRate?: number;
  inFrame?: number;
  outFrame?: number;
  background?: string;
}

export function updateAnimationTool({ core }: EditorServices): ToolDefinition<UpdateAnimationInput> {
  return {
    name: "update_animation",
    description:
      "Change the open animation's settings: name, composition size, frame rate, in/out frames or stage background. Layers keep their own timing and positions. One undoable step.",
    inputSchema: objectSchema({
      name: { type: "string", minLength: 1, maxLength: 120, description: "New project and animation name." },
      ...animationFields,
      inFrame: { type: "integer", minimum: 0, maximum: 100000, description: "First frame of the animation." },
      outFrame: {
        type: "integer",
        minimum: 1,
        maximum: 100000,
        description: "Frame where the animation ends; must be after inFrame.",
      },
    }),
    examples: [
      { width: 800, height: 600 },
      { frameRate: 24, inFrame: 0, outFrame: 72 },
      { name: "Intro", background: "#FFFFFF00" },
    ],
    run(input) {
      requireDocument(core);
      // Settings of the animation itself, wherever the editor is working.
      const doc = core.document!;
      const keys = Object.keys(input);
      if (keys.length === 0) throw invalidInput("Give at least one setting to change.");
      const inFrame = input.inFrame ?? doc.animation.ip;
      const outFrame = input.outFrame ?? doc.animation.op;
      if (outFrame <= inFrame) throw invalidInput(`outFrame (${outFrame}) must be after inFrame (${inFrame}).`);
      const historyIndex = core.change(
        "Update animation",
        (draft) => applySettings(draft, { ...input, inFrame, outFrame }),
        "root",
      );
      return { data: { animation: animationSummary(core), historyIndex } };
    },
  };
}
