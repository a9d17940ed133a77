import { useEffect, useState } from "react";
import { errorText, updater, type UpdateInfo } from "../desktop/bridge";
import { Dialog } from "./Dialog";

type Phase =
  | { kind: "checking" }
  | { kind: "current" }
  | { kind: "available"; update: UpdateInfo }
  | { kind: "downloading"; update: UpdateInfo; received: number; total: number | null }
  | { kind: "installing"; update: UpdateInfo }
  | { kind: "installed"; update: UpdateInfo }
  | { kind: "restarting" }
  | { kind: "failed"; message: string; update?: UpdateInfo };

function percent(received: number, total: number | null): string {
  if (!total) return `${(received / 1_048_576).toFixed(1)} MB`;
  return `${Math.min(100, Math.round((received / total) * 100))} %`;
}

export function UpdateDialog({ onClose }: { onClose: () => void }) {
  const [phase, setPhase] = useState<Phase>({ kind: "checking" });

  const check = () => {
    setPhase({ kind: "checking" });
    updater.check().then(
      (update) => setPhase(update ? { kind: "available", update } : { kind: "current" }),
      (error) => setPhase({ kind: "failed", message: errorText(error) }),
    );
  };

  useEffect(check, []);

  const download = async (update: UpdateInfo) => {
    let received = 0;
    let total: number | null = null;
    setPhase({ kind: "downloading", update, received, total });
    try {
      await updater.download((event) => {
        if (event.event === "Started") total = event.data.contentLength ?? null;
        else if (event.event === "Progress") received += event.data.chunkLength;
        setPhase({ kind: "downloading", update, received, total });
      });
      setPhase({ kind: "installing", update });
      await updater.install();
      setPhase({ kind: "installed", update });
    } catch (error) {
      setPhase({ kind: "failed", message: errorText(error), update });
    }
  };

  const restart = () => {
    setPhase({ kind: "restarting" });
    updater.restart().catch((error) => setPhase({ kind: "failed", message: errorText(error) }));
  };

  const busy =
    phase.kind === "checking" ||
    phase.kind === "downloading" ||
    phase.kind === "installing" ||
    phase.kind === "restarting";

  return (
    <Dialog title="Updates" onClose={busy ? undefined : onClose}>
      {phase.kind === "checking" && <p>Checking for updates…</p>}
      {phase.kind === "current" && <p>Kinetrope Desktop is up to date.</p>}
      {phase.kind === "available" && (
        <>
          <p>
            Version {phase.update.version} is available (you have {phase.update.currentVersion}).
          </p>
          {phase.update.body && <pre className="release-notes">{phase.update.body}</pre>}
          <div className="dialog-actions">
            <button className="primary" onClick={() => void download(phase.update)}>
              Download and install
            </button>
          </div>
        </>
      )}
      {phase.kind === "downloading" && (
        <>
          <p>
            Downloading version {phase.update.version}… {percent(phase.received, phase.total)}
          </p>
          <progress value={phase.total ? phase.received : undefined} max={phase.total ?? undefined} />
        </>
      )}
      {phase.kind === "installing" && <p>Installing version {phase.update.version}…</p>}
      {phase.kind === "installed" && (
        <>
          <p>Version {phase.update.version} is installed. Restart to use it.</p>
          <div className="dialog-actions">
            <button className="primary" onClick={restart}>
              Restart now
            </button>
          </div>
        </>
      )}
      {phase.kind === "restarting" && <p>Restarting…</p>}
      {phase.kind === "failed" && (
        <>
          <p role="alert" className="alert">
            {phase.message}
          </p>
          <div className="dialog-actions">
            <button onClick={check}>Check again</button>
          </div>
        </>
      )}
    </Dialog>
  );
}
