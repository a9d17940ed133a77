import { CloudError } from "../../cloud/cloudProjects";
import { randomUuidV4 } from "../../util/uuid";
import { ToolError, type ToolDefinition } from "../types";
import { objectSchema, requireDocument, type EditorServices } from "./common";

/** The web service's failures as the tool's own errors ("NOT_SIGNED_IN", "CLOUD_UNAVAILABLE"). */
async function fromCloud<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (error) {
    if (error instanceof CloudError) throw new ToolError(error.code, error.message);
    throw error;
  }
}

const time = (text: string) => {
  const t = Date.parse(text);
  return Number.isNaN(t) ? -Infinity : t;
};

export function listCloudProjectsTool({ core, cloud }: EditorServices): ToolDefinition<{ limit?: number }> {
  return {
    name: "list_cloud_projects",
    readOnly: true,
    description:
      "List the signed-in user's projects saved to the Kinetrope web service, most recently saved first, with their cloud id, name and time of the last save, and which of them the open project was saved to.",
    inputSchema: objectSchema({
      limit: {
        type: "integer",
        minimum: 1,
        maximum: 1000,
        description: "The most projects to answer; all of them when left out.",
      },
    }),
    examples: [{}, { limit: 20 }],
    async run({ limit }, { signal }) {
      const projects = await fromCloud(() => cloud.list(signal));
      signal.throwIfAborted();
      const sorted = [...projects].sort((a, b) => time(b.updatedAt) - time(a.updatedAt));
      return {
        data: {
          projects: limit === undefined ? sorted : sorted.slice(0, limit),
          total: projects.length,
          openProjectCloudId: core.openProject?.cloudId ?? null,
        },
      };
    },
  };
}

export function saveProjectToCloudTool({ core, cloud }: EditorServices): ToolDefinition<Record<string, never>> {
  return {
    name: "save_project_to_cloud",
    description:
      "Save the open project's animation to the signed-in user's projects at the Kinetrope web service. The first save makes a new cloud project; later saves of the same project update that one. The document and its history do not change.",
    inputSchema: objectSchema({}),
    examples: [{}],
    async run(_input, { signal, checkpoint }) {
      requireDocument(core);
      await checkpoint();
      const { project } = requireDocument(core);
      // The whole animation, also while a precomp is entered.
      const doc = core.document!;
      const localId = project.id;
      const known = project.cloudId;
      const saved = await fromCloud(() =>
        cloud.save(known ?? randomUuidV4(), { name: doc.name, animation: doc.animation }, signal),
      );
      signal.throwIfAborted();
      await core.rememberCloudId(localId, saved.id);
      return { data: { projectId: localId, cloudProject: saved, created: known === undefined } };
    },
  };
}
