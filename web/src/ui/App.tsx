import { useCallback, useEffect, useState } from "react";
import { expiryTime, loadStoredSession, refreshSession, storeSession, type Session } from "../auth/session";
import type { EditorCore } from "../editor/core";
import type { StagePlayer } from "../editor/stagePlayer";
import type { Toolkit } from "../toolkit/registry";
import { DesktopWorkspace } from "../workspace/DesktopWorkspace";
import { SignInScreen } from "./SignInScreen";
import { TitleBar } from "./TitleBar";
import { UpdateDialog } from "./UpdateDialog";

const RETRY_REFRESH_MS = 60_000;
const LONGEST_TIMER_MS = 2 ** 31 - 1;

export function App({ core, toolkit, stage }: { core: EditorCore; toolkit: Toolkit; stage: StagePlayer }) {
  const [session, setSessionState] = useState<Session | null>(() => loadStoredSession());
  const [updatesOpen, setUpdatesOpen] = useState(false);

  const setSession = useCallback((next: Session | null) => {
    storeSession(next);
    setSessionState(next);
  }, []);

  // Refresh the session when it expires; a refused refresh signs out, an unreachable service is asked again later.
  useEffect(() => {
    if (!session) return;
    let gone = false;
    let timer: ReturnType<typeof setTimeout>;
    const run = async () => {
      const outcome = await refreshSession(session);
      if (gone) return;
      if (outcome.kind === "refreshed") setSession(outcome.session);
      else if (outcome.kind === "rejected") setSession(null);
      else timer = setTimeout(run, RETRY_REFRESH_MS);
    };
    const delay = expiryTime(session) - Date.now();
    timer = setTimeout(run, Math.min(Math.max(0, delay), LONGEST_TIMER_MS));
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [session, setSession]);

  return (
    <div className="app">
      <TitleBar onOpenUpdates={() => setUpdatesOpen(true)} />
      <div className="app-body">
        {session ? (
          <DesktopWorkspace key={session.user.id} core={core} toolkit={toolkit} stage={stage} onSignOut={() => setSession(null)} />
        ) : (
          <SignInScreen onSignedIn={setSession} />
        )}
      </div>
      {updatesOpen && <UpdateDialog onClose={() => setUpdatesOpen(false)} />}
    </div>
  );
}
