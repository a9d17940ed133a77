import { commands, errorText } from "../desktop/bridge";
import { API_BASE } from "../config";

export type Provider = "google" | "github";

export interface Session {
  accessToken: string;
  refreshToken: string;
  /** Unix time in milliseconds, or an ISO 8601 time, as the web service gives it. */
  expiresAt: number | string;
  user: { id: string } & Record<string, unknown>;
}

export const SESSION_STORAGE_KEY = "kinetrope.session";
export const HANDOFF_LIMIT_MS = 15_000;
/** How long the desktop program waits for the browser to come back (after opening it). */
export const SIGN_IN_WAIT_MS = 300_000;
/** The sentence the desktop program answers when the user cancelled in the browser. */
export const SIGN_IN_CANCELLED = "Sign-in was cancelled.";
const REFRESH_LIMIT_MS = 15_000;

/** The return path after sign-in: the page's own `next` when it is a plain local path. */
export function returnPath(search: string): string {
  const next = new URLSearchParams(search).get("next");
  if (next !== null && next.startsWith("/") && !next.startsWith("//") && !next.includes("\\")) return next;
  return "/";
}

export function signInStartUrl(provider: Provider, search: string, base = API_BASE): string {
  return `${base}/auth/${provider}/start?next=${encodeURIComponent(returnPath(search))}`;
}

export function parseSession(value: unknown): Session | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  const user = v.user as Record<string, unknown> | null | undefined;
  if (typeof v.accessToken !== "string" || v.accessToken === "") return null;
  if (typeof v.refreshToken !== "string" || v.refreshToken === "") return null;
  if (
    !(typeof v.expiresAt === "number" && Number.isFinite(v.expiresAt)) &&
    !(typeof v.expiresAt === "string" && !Number.isNaN(Date.parse(v.expiresAt)))
  ) {
    return null;
  }
  if (!user || typeof user !== "object" || typeof user.id !== "string" || user.id === "") return null;
  return {
    accessToken: v.accessToken,
    refreshToken: v.refreshToken,
    expiresAt: v.expiresAt as number | string,
    user: { ...user, id: user.id },
  };
}

export function expiryTime(session: Session): number {
  return typeof session.expiresAt === "number" ? session.expiresAt : Date.parse(session.expiresAt);
}

export function isExpired(session: Session, now = Date.now()): boolean {
  return expiryTime(session) <= now;
}

export function loadStoredSession(storage: Storage = localStorage): Session | null {
  try {
    const text = storage.getItem(SESSION_STORAGE_KEY);
    return text === null ? null : parseSession(JSON.parse(text));
  } catch {
    return null;
  }
}

export function storeSession(session: Session | null, storage: Storage = localStorage): void {
  try {
    if (session) storage.setItem(SESSION_STORAGE_KEY, JSON.stringify(session));
    else storage.removeItem(SESSION_STORAGE_KEY);
  } catch (error) {
    console.error("Could not keep the session.", error);
  }
}

async function postJson(url: string, body: unknown, limitMs: number): Promise<Response> {
  return fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(limitMs),
  });
}

export type SignInOutcome = { ok: true; session: Session } | { ok: false; reason: string };

/** The whole desktop sign-in: the browser round trip, then the hand-off for a session. */
export async function signIn(provider: Provider, search: string, base = API_BASE): Promise<SignInOutcome> {
  let pair: { code: string; verifier: string };
  try {
    pair = await commands.desktopSignIn(signInStartUrl(provider, search, base));
  } catch (error) {
    return { ok: false, reason: errorText(error) };
  }
  try {
    const response = await postJson(
      `${base}/auth/handoff`,
      { code: pair.code, verifier: pair.verifier },
      HANDOFF_LIMIT_MS,
    );
    if (!response.ok) return { ok: false, reason: `The sign-in service answered ${response.status}.` };
    const session = parseSession(await response.json());
    if (!session) return { ok: false, reason: "The sign-in service did not answer a session." };
    return { ok: true, session };
  } catch (error) {
    const timedOut = error instanceof DOMException && error.name === "TimeoutError";
    return {
      ok: false,
      reason: timedOut ? "The sign-in service did not answer in time." : "Could not reach the sign-in service.",
    };
  }
}

export type RefreshOutcome =
  | { kind: "refreshed"; session: Session }
  /** The service refused the refresh token: the user must sign in again. */
  | { kind: "rejected" }
  /** The service could not be asked; keep the session and try again later. */
  | { kind: "unreachable" };

export async function refreshSession(session: Session, base = API_BASE): Promise<RefreshOutcome> {
  let response: Response;
  try {
    response = await postJson(`${base}/auth/refresh`, { refreshToken: session.refreshToken }, REFRESH_LIMIT_MS);
  } catch {
    return { kind: "unreachable" };
  }
  if (response.status === 400 || response.status === 401 || response.status === 403) return { kind: "rejected" };
  if (!response.ok) return { kind: "unreachable" };
  try {
    const next = parseSession(await response.json());
    // The account must stay the same; a refresh never switches users.
    if (!next || next.user.id !== session.user.id) return { kind: "rejected" };
    return { kind: "refreshed", session: next };
  } catch {
    return { kind: "unreachable" };
  }
}
