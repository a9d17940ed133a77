import { useState } from "react";
import { signIn, type Provider, type Session } from "../auth/session";

export function SignInScreen({ onSignedIn }: { onSignedIn: (session: Session) => void }) {
  const [pending, setPending] = useState<Provider | null>(null);
  const [failed, setFailed] = useState<string | null>(null);

  const start = async (provider: Provider) => {
    setPending(provider);
    setFailed(null);
    const outcome = await signIn(provider, window.location.search);
    setPending(null);
    if (outcome.ok) onSignedIn(outcome.session);
    else setFailed(outcome.reason);
  };

  return (
    <div className="signin">
      <div className="signin-card">
        <img src="/brand/kinetrope-symbol.svg" alt="" width={56} height={56} />
        <h1>Sign in to Kinetrope</h1>
        <p className="muted">Your browser opens to sign you in, then brings you back here.</p>
        <button className="provider" disabled={pending !== null} onClick={() => void start("google")}>
          {pending === "google" ? "Waiting for the browser…" : "Continue with Google"}
        </button>
        <button className="provider" disabled={pending !== null} onClick={() => void start("github")}>
          {pending === "github" ? "Waiting for the browser…" : "Continue with GitHub"}
        </button>
        {failed !== null && (
          <div role="alert" className="alert">
            <strong>Sign-in failed.</strong> {failed}
          </div>
        )}
      </div>
    </div>
  );
}
