import { useEffect } from "react";
import type { EditorCore } from "../editor/core";
import type { StagePlayer } from "../editor/stagePlayer";
import type { Toolkit } from "../toolkit/registry";
import { EditorView } from "../ui/EditorView";
import { connectEditor } from "./editorConnection";

/** The signed-in workspace; each mount is one registration of the editor with the desktop program. */
export function DesktopWorkspace(props: { core: EditorCore; toolkit: Toolkit; stage: StagePlayer; onSignOut: () => void }) {
  const { toolkit } = props;
  useEffect(() => {
    const connection = connectEditor(toolkit);
    return () => connection.takeDown();
  }, [toolkit]);
  return <EditorView core={props.core} stage={props.stage} onSignOut={props.onSignOut} />;
}
