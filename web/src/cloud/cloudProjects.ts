// The web service's projects: GET {base}/projects lists them, PUT
// {base}/projects/{id} creates or replaces one. Both carry the signed-in
// session's access token, which never goes into an error text or a log.

import type { AccessTokenSource } from "../auth/sessionKeeper";
import type { LottieAnimation } from "../editor/lottie";

export interface CloudProjectSummary {
  id: string;
  name: string;
  /** ISO 8601 time of the last save, as the service keeps it. */
  updatedAt: string;
}

export interface CloudProjects {
  list(signal: AbortSignal): Promise<CloudProjectSummary[]>;
  save(
    id: string,
    project: { name: string; animation: LottieAnimation },
    signal: AbortSignal,
  ): Promise<CloudProjectSummary>;
}

export type CloudErrorCode = "NOT_SIGNED_IN" | "CLOUD_UNAVAILABLE";

export class CloudError extends Error {
  constructor(
    readonly code: CloudErrorCode,
    message: string,
  ) {
    super(message);
    this.name = "CloudError";
  }
}

export const CLOUD_REQUEST_LIMIT_MS = 15_000;

const SIGN_IN_AGAIN = "Ask the user to sign in again in the Kinetrope window, then try again.";

function summaryOf(value: unknown): CloudProjectSummary | null {
  if (!value || typeof value !== "object") return null;
  const { id, name, updatedAt } = value as Record<string, unknown>;
  if (typeof id !== "string" || id === "" || typeof name !== "string" || typeof updatedAt !== "string") return null;
  return { id, name, updatedAt };
}

export class CloudProjectsClient implements CloudProjects {
  private readonly base: string;
  private readonly tokens: AccessTokenSource;
  private readonly limitMs: number;

  /** base is the web service's API base, API_BASE on the page; limitMs bounds each request (only tests shorten it). */
  constructor(options: { base: string; tokens: AccessTokenSource; limitMs?: number }) {
    this.base = options.base.replace(/\/+$/, "");
    this.tokens = options.tokens;
    this.limitMs = options.limitMs ?? CLOUD_REQUEST_LIMIT_MS;
  }

  async list(signal: AbortSignal): Promise<CloudProjectSummary[]> {
    const answer = await this.request("GET", "/projects", undefined, "listing the cloud projects", signal);
    const projects = (answer as { projects?: unknown } | null)?.projects;
    const summaries = Array.isArray(projects) ? projects.map(summaryOf) : null;
    if (!summaries || summaries.some((s) => s === null)) throw unexpected("listing the cloud projects");
    return summaries as CloudProjectSummary[];
  }

  async save(
    id: string,
    project: { name: string; animation: LottieAnimation },
    signal: AbortSignal,
  ): Promise<CloudProjectSummary> {
    // The body is taken now: the document may change while the token is renewed.
    const body = JSON.stringify({ name: project.name, animation: project.animation });
    const answer = await this.request("PUT", `/projects/${encodeURIComponent(id)}`, body, "saving the project", signal);
    const saved = summaryOf(answer);
    if (!saved) throw unexpected("saving the project");
    return saved;
  }

  private async request(
    method: "GET" | "PUT",
    path: string,
    body: string | undefined,
    what: string,
    signal: AbortSignal,
  ): Promise<unknown> {
    const token = await this.tokens.accessToken();
    signal.throwIfAborted();
    if (token.kind === "signedOut")
      throw new CloudError(
        "NOT_SIGNED_IN",
        `Nobody is signed in to Kinetrope, so cloud projects cannot be reached. ${SIGN_IN_AGAIN}`,
      );
    if (token.kind === "unreachable") {
      throw new CloudError(
        "CLOUD_UNAVAILABLE",
        "The sign-in has expired and the web service could not be reached to renew it. Try again later.",
      );
    }

    // One bound for the whole exchange, body included: the call's own signal or the time limit.
    const controller = new AbortController();
    const onAbort = () => controller.abort(signal.reason);
    signal.addEventListener("abort", onAbort, { once: true });
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort(new DOMException("The web service did not answer in time.", "TimeoutError"));
    }, this.limitMs);
    try {
      const headers: Record<string, string> = {
        Authorization: `Bearer ${token.accessToken}`,
        Accept: "application/json",
      };
      if (body !== undefined) headers["Content-Type"] = "application/json";
      const response = await fetch(`${this.base}${path}`, { method, headers, body, signal: controller.signal });
      if (response.status === 401)
        throw new CloudError(
          "NOT_SIGNED_IN",
          `The web service refused the sign-in (HTTP 401) when ${what}. ${SIGN_IN_AGAIN}`,
        );
      if (!response.ok)
        throw new CloudError(
          "CLOUD_UNAVAILABLE",
          `The web service answered HTTP ${response.status} when ${what}. Try again later.`,
        );
      try {
        return await response.json();
      } catch (error) {
        if (controller.signal.aborted) throw error;
        throw unexpected(what);
      }
    } catch (error) {
      if (error instanceof CloudError) throw error;
      signal.throwIfAborted();
      if (timedOut)
        throw new CloudError(
          "CLOUD_UNAVAILABLE",
          `The web service did not answer within ${this.limitMs / 1000} s when ${what}. Try again later.`,
        );
      throw new CloudError(
        "CLOUD_UNAVAILABLE",
        `The web service could not be reached when ${what}; the computer may be offline. Try again later.`,
      );
    } finally {
      clearTimeout(timer);
      signal.removeEventListener("abort", onAbort);
    }
  }
}

function unexpected(what: string): CloudError {
  return new CloudError("CLOUD_UNAVAILABLE", `The web service's answer to ${what} was not what this editor expects.`);
}
