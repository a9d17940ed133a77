import type { EditorCore } from "../editor/core";
import type { Toolkit } from "../toolkit/registry";

/** Larger files are refused before they are read. */
export const MAX_DROPPED_FILE_BYTES = 64 * 1024 * 1024;

const CATCHER_CLASS = "drop-catcher";

/**
 * The page takes every drag over it and every drop on it, so that nothing
 * dropped on the window ever becomes a navigation of the web view. Drops on
 * the file catcher (below) are left to it.
 */
export function holdDropsInPage(target: Window): () => void {
  const hold = (event: DragEvent) => {
    if (!(event.target instanceof Element && event.target.classList.contains(CATCHER_CLASS))) event.preventDefault();
  };
  target.addEventListener("dragover", hold);
  target.addEventListener("drop", hold);
  return () => {
    target.removeEventListener("dragover", hold);
    target.removeEventListener("drop", hold);
  };
}

function carriesFiles(event: DragEvent): boolean {
  const types = Array.from(event.dataTransfer?.types ?? []);
  return types.includes("Files") || types.includes("text/uri-list");
}

/**
 * Hands files dropped on the window to `onFiles`. The web view gives a page
 * dropped files only through a file input, so while something that may carry
 * files is dragged over the window an invisible file input covers it and
 * takes the drop.
 */
export function catchDroppedFiles(doc: Document, onFiles: (files: File[]) => void): () => void {
  const input = doc.createElement("input");
  input.type = "file";
  input.multiple = true;
  input.tabIndex = -1;
  input.className = CATCHER_CLASS;
  input.setAttribute("aria-hidden", "true");
  doc.body.appendChild(input);
  const view = doc.defaultView!;
  const show = (on: boolean) => input.classList.toggle("active", on);
  const onEnter = (event: DragEvent) => {
    if (carriesFiles(event)) show(true);
  };
  const onLeave = (event: DragEvent) => {
    if (event.target === input) show(false);
  };
  // The input takes the files right after the drop event; it stays in place until then.
  const onDrop = () => view.setTimeout(() => show(false), 0);
  const onChange = () => {
    const files = Array.from(input.files ?? []);
    input.value = "";
    show(false);
    if (files.length > 0) onFiles(files);
  };
  view.addEventListener("dragenter", onEnter);
  view.addEventListener("dragleave", onLeave);
  view.addEventListener("drop", onDrop);
  input.addEventListener("change", onChange);
  return () => {
    view.removeEventListener("dragenter", onEnter);
    view.removeEventListener("dragleave", onLeave);
    view.removeEventListener("drop", onDrop);
    input.removeEventListener("change", onChange);
    input.remove();
  };
}

export type DroppedKind = "lottie" | "svg";

export function droppedKind(file: { name: string; type: string }): DroppedKind | null {
  const name = file.name.toLowerCase();
  if (name.endsWith(".json") || file.type === "application/json") return "lottie";
  if (name.endsWith(".svg") || file.type === "image/svg+xml") return "svg";
  return null;
}

function baseName(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const base = (dot > 0 ? fileName.slice(0, dot) : fileName).trim();
  return base.slice(0, 120);
}

/**
 * Imports dropped files one after another as the editor's own import tools do:
 * a Lottie JSON file becomes a new project, an SVG file a shape layer of the
 * open animation (a new animation is made first when none is open).
 * Answers one sentence per file that could not be imported.
 */
export async function importDroppedFiles(
  files: readonly File[],
  toolkit: Toolkit,
  core: EditorCore,
): Promise<string[]> {
  const problems: string[] = [];
  const signal = new AbortController().signal;
  for (const file of files) {
    const kind = droppedKind(file);
    if (!kind) {
      problems.push(`${file.name} is not a Lottie JSON or SVG file.`);
      continue;
    }
    if (file.size > MAX_DROPPED_FILE_BYTES) {
      problems.push(`${file.name} is larger than ${MAX_DROPPED_FILE_BYTES / (1024 * 1024)} MiB.`);
      continue;
    }
    let text: string;
    try {
      text = await file.text();
    } catch {
      problems.push(`${file.name} could not be read.`);
      continue;
    }
    if (kind === "svg" && !core.document) {
      const made = await toolkit.execute("new_animation", {}, signal);
      if (!made.ok) {
        problems.push(`${file.name}: ${made.error.message}`);
        continue;
      }
    }
    const name = baseName(file.name);
    const reply =
      kind === "lottie"
        ? await toolkit.execute("import_animation", { lottie: text }, signal)
        : await toolkit.execute("import_svg", name ? { svg: text, name } : { svg: text }, signal);
    if (!reply.ok) problems.push(`${file.name}: ${reply.error.message}`);
  }
  return problems;
}
