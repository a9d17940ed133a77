import {
  isExpired,
  loadStoredSession,
  refreshSession,
  storeSession,
  type RefreshOutcome,
  type Session,
} from "./session";

/** Where the session is kept between starts of the page. */
export interface SessionPersistence {
  load(): Session | null;
  save(session: Session | null): void;
}

export const localSessionPersistence: SessionPersistence = {
  load: () => loadStoredSession(),
  save: (session) => storeSession(session),
};

export type AccessTokenOutcome =
  | { kind: "token"; accessToken: string }
  /** Nobody is signed in, or the service refused to renew the session. */
  | { kind: "signedOut" }
  /** The session has expired and the service could not be asked to renew it. */
  | { kind: "unreachable" };

/** What the page's calls to the web service need of the session. */
export interface AccessTokenSource {
  accessToken(): Promise<AccessTokenOutcome>;
}

/**
 * The one holder of the signed-in session: the sign-in screen and the refresh
 * timer write it, and requests to the web service read their access token
 * from it. A refresh token may be good for one use only, so there is never
 * more than one refresh on its way.
 */
export class SessionKeeper implements AccessTokenSource {
  private current: Session | null;
  private refreshing: Promise<RefreshOutcome["kind"]> | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly persistence: SessionPersistence = localSessionPersistence,
    private readonly renew: (session: Session) => Promise<RefreshOutcome> = (session) => refreshSession(session),
    private readonly now: () => number = () => Date.now(),
  ) {
    this.current = persistence.load();
  }

  get session(): Session | null {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  set(session: Session | null): void {
    this.current = session;
    this.persistence.save(session);
    for (const listener of [...this.listeners]) listener();
  }

  /** Renews the session: a refused refresh signs out, an unreachable service leaves it as it is. */
  refresh(): Promise<RefreshOutcome["kind"]> {
    const session = this.current;
    if (!session) return Promise.resolve("rejected");
    this.refreshing ??= this.renew(session)
      .catch((): RefreshOutcome => ({ kind: "unreachable" }))
      .then((outcome) => {
        // A sign-out or another sign-in meanwhile wins over this refresh.
        if (this.current === session) {
          if (outcome.kind === "refreshed") this.set(outcome.session);
          else if (outcome.kind === "rejected") this.set(null);
        }
        return outcome.kind;
      })
      .finally(() => {
        this.refreshing = null;
      });
    return this.refreshing;
  }

  async accessToken(): Promise<AccessTokenOutcome> {
    const session = this.current;
    if (!session) return { kind: "signedOut" };
    if (!isExpired(session, this.now())) return { kind: "token", accessToken: session.accessToken };
    const kind = await this.refresh();
    if (kind === "refreshed" && this.current) return { kind: "token", accessToken: this.current.accessToken };
    return kind === "unreachable" ? { kind: "unreachable" } : { kind: "signedOut" };
  }
}
