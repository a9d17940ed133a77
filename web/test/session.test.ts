import { afterEach, describe, expect, it, vi } from "vitest";
import { parseSession, refreshSession, returnPath, signIn, signInStartUrl } from "../src/auth/session";

const BASE = "https://web.example/api";
const session = {
  accessToken: "a",
  refreshToken: "r",
  expiresAt: 1_900_000_000_000,
  user: { id: "u1", email: "x@y.z" },
};

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("sign-in start URL", () => {
  it.each<[string, string]>([
    ["", "/"],
    ["?next=/projects/7", "/projects/7"],
    ["?next=%2Fa%3Fb%3D1", "/a?b=1"],
    ["?next=//evil.example", "/"],
    ["?next=/a\\b", "/"],
    ["?next=https://evil.example/", "/"],
    ["?next=relative", "/"],
  ])("next from %j is %j", (search, expected) => {
    expect(returnPath(search)).toBe(expected);
  });

  it("joins base, provider and the encoded return path", () => {
    expect(signInStartUrl("github", "?next=/a?b=1", BASE)).toBe(
      "https://web.example/api/auth/github/start?next=%2Fa%3Fb%3D1",
    );
    expect(signInStartUrl("google", "", BASE)).toBe("https://web.example/api/auth/google/start?next=%2F");
  });
});

describe("parseSession", () => {
  it.each<[unknown, boolean]>([
    [session, true],
    [{ ...session, expiresAt: "2030-01-01T00:00:00Z" }, true],
    [{ ...session, expiresAt: "soon" }, false],
    [{ ...session, accessToken: "" }, false],
    [{ ...session, user: {} }, false],
    [{ ...session, refreshToken: undefined }, false],
    [null, false],
  ])("%j is a session: %s", (value, ok) => {
    expect(parseSession(value) !== null).toBe(ok);
  });
});

function stubBridge(answer: () => Promise<unknown>) {
  const invoked: unknown[] = [];
  vi.stubGlobal("window", {
    __KINETROPE__: {
      invoke: (cmd: string, args: unknown) => (invoked.push([cmd, args]), answer()),
      createChannel: () => ({ id: 1, toJSON: () => "" }),
    },
  });
  return invoked;
}

describe("signIn", () => {
  it("hands the code and verifier off and keeps the answered session", async () => {
    const invoked = stubBridge(async () => ({ code: "c", verifier: "v".repeat(64) }));
    const fetched: Array<[string, RequestInit]> = [];
    vi.stubGlobal(
      "fetch",
      async (url: string, init: RequestInit) => (fetched.push([url, init]), new Response(JSON.stringify(session))),
    );
    const outcome = await signIn("google", "?next=/x", BASE);
    expect(invoked).toEqual([["desktop_sign_in", { url: "https://web.example/api/auth/google/start?next=%2Fx" }]]);
    expect(fetched[0][0]).toBe("https://web.example/api/auth/handoff");
    expect(fetched[0][1].method).toBe("POST");
    expect(JSON.parse(String(fetched[0][1].body))).toEqual({ code: "c", verifier: "v".repeat(64) });
    expect(fetched[0][1].signal).toBeInstanceOf(AbortSignal);
    expect(outcome).toEqual({ ok: true, session });
  });

  it.each<[string, () => Promise<unknown>, () => Promise<Response>, string]>([
    [
      "a rejected command",
      () => Promise.reject("Sign-in was cancelled."),
      async () => new Response("{}"),
      "Sign-in was cancelled.",
    ],
    [
      "a refused hand-off",
      async () => ({ code: "c", verifier: "v" }),
      async () => new Response("no", { status: 401 }),
      "The sign-in service answered 401.",
    ],
    [
      "an answer that is no session",
      async () => ({ code: "c", verifier: "v" }),
      async () => new Response('{"accessToken":"a"}'),
      "The sign-in service did not answer a session.",
    ],
    [
      "a hand-off that times out",
      async () => ({ code: "c", verifier: "v" }),
      () => Promise.reject(new DOMException("t", "TimeoutError")),
      "The sign-in service did not answer in time.",
    ],
  ])("stays signed out after %s", async (_, command, handoff, reason) => {
    stubBridge(command);
    vi.stubGlobal("fetch", handoff);
    expect(await signIn("github", "", BASE)).toEqual({ ok: false, reason });
  });

  it("stays signed out without the desktop bridge", async () => {
    expect(await signIn("github", "", BASE)).toEqual({ ok: false, reason: "The desktop bridge is unavailable." });
  });
});

describe("refreshSession", () => {
  it.each<[string, () => Promise<Response>, string]>([
    ["a new session", async () => new Response(JSON.stringify({ ...session, accessToken: "b" })), "refreshed"],
    ["a refused refresh token", async () => new Response("", { status: 401 }), "rejected"],
    [
      "a session of another account",
      async () => new Response(JSON.stringify({ ...session, user: { id: "u2" } })),
      "rejected",
    ],
    ["a server error", async () => new Response("", { status: 503 }), "unreachable"],
    ["no network", () => Promise.reject(new TypeError("offline")), "unreachable"],
  ])("after %s is %s", async (_, answer, kind) => {
    const fetched: string[] = [];
    vi.stubGlobal("fetch", (url: string, init: RequestInit) => (fetched.push(`${url} ${init.body}`), answer()));
    expect((await refreshSession(session, BASE)).kind).toBe(kind);
    expect(fetched).toEqual(['https://web.example/api/auth/refresh {"refreshToken":"r"}']);
  });
});
