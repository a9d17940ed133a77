import { useEffect, useState } from "react";
import { signIn, SIGN_IN_CANCELLED, SIGN_IN_WAIT_MS, type Provider, type Session } from "../auth/session";

/** "4:05": minutes and seconds, never below zero. */
export function formatRemaining(ms: number): string {
  const seconds = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export type SignInView =
  | { state: "idle" }
  | { state: "waiting"; provider: Provider; remainingMs: number }
  | { state: "cancelled" }
  | { state: "failed"; reason: string };

/** The sign-in card for one state of the sign-in. */
export function SignInCard({ view, onStart }: { view: SignInView; onStart: (provider: Provider) => void }) {
  const waiting = view.state === "waiting";
  return (
    <div className="signin-card">
      <img src="/brand/kinetrope-symbol.svg" alt="" width={56} height={56} />
      <h1>Sign in to Kinetrope</h1>
      <p className="muted">Your browser opens to sign you in, then brings you back here.</p>
      <button className="provider" disabled={waiting} onClick={() => onStart("google")}>
        Continue with Google
      </button>
      <button className="provider" disabled={waiting} onClick={() => onStart("github")}>
        Continue with GitHub
      </button>
      {waiting && (
        <div className="signin-wait" role="status">
          <p>
            <strong>Waiting for the browser</strong>{" "}
            <span className="signin-remaining">{formatRemaining(view.remainingMs)}</span>
          </p>
          <p className="muted small">
            Finish signing in with {view.provider === "google" ? "Google" : "GitHub"} in your browser. If you closed
            that tab, this sign-in ends on its own when the time runs out; then you can start again.
          </p>
        </div>
      )}
      {view.state === "cancelled" && (
        <p className="signin-notice" role="status">
          {SIGN_IN_CANCELLED}
        </p>
      )}
      {view.state === "failed" && (
        <div role="alert" className="alert">
          <strong>Sign-in failed.</strong> {view.reason}
        </div>
      )}
    </div>
  );
}

export function SignInScreen({ onSignedIn }: { onSignedIn: (session: Session) => void }) {
  const [view, setView] = useState<SignInView>({ state: "idle" });
  const [deadline, setDeadline] = useState<number | null>(null);

  // The countdown: the program's own bound, counted from the click.
  useEffect(() => {
    if (deadline === null) return;
    const tick = () => setView((v) => (v.state === "waiting" ? { ...v, remainingMs: deadline - Date.now() } : v));
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [deadline]);

  const start = async (provider: Provider) => {
    const until = Date.now() + SIGN_IN_WAIT_MS;
    setDeadline(until);
    setView({ state: "waiting", provider, remainingMs: SIGN_IN_WAIT_MS });
    const outcome = await signIn(provider, window.location.search);
    setDeadline(null);
    if (outcome.ok) {
      setView({ state: "idle" });
      onSignedIn(outcome.session);
    } else if (outcome.reason === SIGN_IN_CANCELLED) {
      setView({ state: "cancelled" });
    } else {
      setView({ state: "failed", reason: outcome.reason });
    }
  };

  return (
    <div className="signin">
      <SignInCard view={view} onStart={(provider) => void start(provider)} />
    </div>
  );
}
