import { createRoot } from "react-dom/client";
import "./ui/fonts.css";
import "./ui/styles.css";
import { SessionKeeper } from "./auth/sessionKeeper";
import { CloudProjectsClient } from "./cloud/cloudProjects";
import { API_BASE } from "./config";
import { EditorCore } from "./editor/core";
import { defaultProjectStore } from "./editor/projectStore";
import { StagePlayer } from "./editor/stagePlayer";
import { createToolkit } from "./toolkit/tools";
import { App } from "./ui/App";
import { holdDropsInPage } from "./ui/fileDrop";

async function loadSkillDocument(path: string): Promise<string> {
  const response = await fetch(`/skills/${path}`);
  if (!response.ok) throw new Error(`The skill document ${path} could not be read (${response.status}).`);
  return response.text();
}

const core = new EditorCore(defaultProjectStore());
// Edits are saved shortly after they are made; a page going away saves at once.
window.addEventListener("pagehide", () => void core.flush());
const stage = new StagePlayer();
core.stage = stage;
const sessions = new SessionKeeper();
const cloud = new CloudProjectsClient({ base: API_BASE, tokens: sessions });
const toolkit = createToolkit({ core, loadSkillDocument, cloud });

holdDropsInPage(window);
const root = document.getElementById("root");
if (root) createRoot(root).render(<App core={core} toolkit={toolkit} stage={stage} sessions={sessions} />);
