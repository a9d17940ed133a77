import { useEffect, useState, useSyncExternalStore } from "react";
import { expiryTime } from "../auth/session";
import type { SessionKeeper } from "../auth/sessionKeeper";
import type { EditorCore } from "../editor/core";
import type { StagePlayer } from "../editor/stagePlayer";
import type { Toolkit } from "../toolkit/registry";
import { DesktopWorkspace } from "../workspace/DesktopWorkspace";
import { SignInScreen } from "./SignInScreen";
import { TitleBar } from "./TitleBar";
import { UpdateDialog } from "./UpdateDialog";

const RETRY_REFRESH_MS = 60_000;
const LONGEST_TIMER_MS = 2 ** 31 - 1;

export function App({
  core,
  toolkit,
  stage,
  sessions,
}: {
  core: EditorCore;
  toolkit: Toolkit;
  stage: StagePlayer;
  sessions: SessionKeeper;
}) {
  const session = useSyncExternalStore(
    (listener) => sessions.subscribe(listener),
    () => sessions.session,
  );
  const [updatesOpen, setUpdatesOpen] = useState(false);

  // Refresh the session when it expires; a refused refresh signs out, an
  // unreachable service is asked again later. The keeper applies the outcome,
  // so a refresh a cloud request started meanwhile counts as well.
  useEffect(() => {
    if (!session) return;
    let gone = false;
    let timer: ReturnType<typeof setTimeout>;
    const run = async () => {
      const kind = await sessions.refresh();
      if (!gone && kind === "unreachable") timer = setTimeout(run, RETRY_REFRESH_MS);
    };
    const delay = expiryTime(session) - Date.now();
    timer = setTimeout(run, Math.min(Math.max(0, delay), LONGEST_TIMER_MS));
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [session, sessions]);

  return (
    <div className="app">
      <TitleBar onOpenUpdates={() => setUpdatesOpen(true)} />
      <div className="app-body">
        {session ? (
          <DesktopWorkspace
            key={session.user.id}
            core={core}
            toolkit={toolkit}
            stage={stage}
            onSignOut={() => sessions.set(null)}
          />
        ) : (
          <SignInScreen onSignedIn={(next) => sessions.set(next)} />
        )}
      </div>
      {updatesOpen && <UpdateDialog onClose={() => setUpdatesOpen(false)} />}
    </div>
  );
}
