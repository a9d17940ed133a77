import { useEffect, useState } from "react";
import type { EditorCore } from "../editor/core";
import type { StagePlayer } from "../editor/stagePlayer";
import type { Toolkit } from "../toolkit/registry";
import { EditorView } from "../ui/EditorView";
import { catchDroppedFiles, importDroppedFiles } from "../ui/fileDrop";
import { connectEditor } from "./editorConnection";

/** The signed-in workspace; each mount is one registration of the editor with the desktop program. */
export function DesktopWorkspace(props: {
  core: EditorCore;
  toolkit: Toolkit;
  stage: StagePlayer;
  onSignOut: () => void;
}) {
  const { toolkit, core } = props;
  const [dropProblems, setDropProblems] = useState<string[]>([]);
  useEffect(() => {
    const connection = connectEditor(toolkit);
    return () => connection.takeDown();
  }, [toolkit]);
  // Files dropped anywhere on the window are imported.
  useEffect(
    () =>
      catchDroppedFiles(document, (files) => {
        setDropProblems([]);
        void importDroppedFiles(files, toolkit, core).then(setDropProblems);
      }),
    [toolkit, core],
  );
  return (
    <>
      <EditorView core={core} stage={props.stage} onSignOut={props.onSignOut} />
      {dropProblems.length > 0 && (
        <div role="alert" className="alert drop-alert">
          {dropProblems.map((problem) => (
            <p key={problem}>{problem}</p>
          ))}
          <button onClick={() => setDropProblems([])}>Dismiss</button>
        </div>
      )}
    </>
  );
}
