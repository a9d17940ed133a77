import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { refreshSession, type Session } from "../src/auth/session";
import { SessionKeeper } from "../src/auth/sessionKeeper";
import { CloudProjectsClient } from "../src/cloud/cloudProjects";
import { openToolSession, type ToolSession } from "./toolSession";

// A stand-in web service on loopback: the project endpoints and the session
// refresh, with refresh tokens good for one use as the real service's are.

interface Received {
  method: string;
  url: string;
  authorization: string | undefined;
  contentType: string | undefined;
  body: any;
}

/** Answers a request itself instead of the service, when it returns true. */
type Fault = (req: IncomingMessage, res: ServerResponse, received: Received) => boolean;

let server: Server;
let base: string;
const received: Received[] = [];
const projects = new Map<string, { id: string; name: string; updatedAt: string; animation: unknown }>();
const accessTokens = new Set<string>();
const refreshTokens = new Set<string>();
let issued = 0;
let saves = 0;
let fault: Fault | null = null;

function issueSession(): Session {
  issued++;
  const session = {
    accessToken: `access-${issued}-secret`,
    refreshToken: `refresh-${issued}`,
    expiresAt: Date.now() + 3_600_000,
    user: { id: "u1" },
  };
  accessTokens.add(session.accessToken);
  refreshTokens.add(session.refreshToken);
  return session;
}

function serve(req: IncomingMessage, res: ServerResponse, text: string) {
  const answer = (status: number, body: unknown) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(body));
  };
  let body: any = null;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    return answer(400, { error: "bad json" });
  }
  const seen: Received = {
    method: req.method!,
    url: req.url!,
    authorization: req.headers.authorization,
    contentType: req.headers["content-type"],
    body,
  };
  received.push(seen);
  if (fault?.(req, res, seen)) return;
  if (req.method === "POST" && req.url === "/api/auth/refresh") {
    if (!refreshTokens.delete(body?.refreshToken)) return answer(401, { error: "unknown refresh token" });
    return answer(200, issueSession());
  }
  const token = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1];
  if (!token || !accessTokens.has(token)) return answer(401, { error: "not signed in" });
  if (req.method === "GET" && req.url === "/api/projects") {
    return answer(200, {
      projects: [...projects.values()].map(({ id, name, updatedAt }) => ({ id, name, updatedAt })),
    });
  }
  const put = /^\/api\/projects\/([^/?]+)$/.exec(req.url ?? "");
  if (req.method === "PUT" && put) {
    if (typeof body?.name !== "string" || !Array.isArray(body?.animation?.layers))
      return answer(400, { error: "name and animation" });
    const id = decodeURIComponent(put[1]);
    const project = {
      id,
      name: body.name,
      updatedAt: new Date(Date.UTC(2030, 0, 1) + ++saves * 1000).toISOString(),
      animation: body.animation,
    };
    projects.set(id, project);
    return answer(200, { id, name: project.name, updatedAt: project.updatedAt });
  }
  answer(404, { error: "not found" });
}

beforeAll(async () => {
  server = createServer((req, res) => {
    let text = "";
    req.setEncoding("utf8");
    req.on("data", (chunk) => (text += chunk));
    req.on("end", () => serve(req, res, text));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

let signedIn: Session;
let kept: Array<Session | null>;
let keeper: SessionKeeper;
let ok: ToolSession["ok"];
let call: ToolSession["call"];
let errorOf: ToolSession["errorOf"];
let core: ToolSession["core"];

/** An editor whose cloud is the stand-in service, signed in with `session`, a new animation open. */
async function cloudEditor(session: Session | null, limitMs?: number) {
  kept = [];
  keeper = new SessionKeeper({ load: () => session, save: (s) => kept.push(s) }, (s) => refreshSession(s, base));
  const cloud = new CloudProjectsClient({ base, tokens: keeper, limitMs });
  ({ ok, call, errorOf, core } = await openToolSession({ name: "Logo reveal" }, cloud));
}

beforeEach(async () => {
  received.length = 0;
  projects.clear();
  fault = null;
  signedIn = issueSession();
  await cloudEditor(signedIn);
});

afterEach(() => {
  fault = null;
});

const projectRequests = () =>
  received.filter((r) => r.url.startsWith("/api/projects")).map((r) => `${r.method} ${r.url}`);

describe("save_project_to_cloud and list_cloud_projects", () => {
  it("saves the open project once as a new cloud project, then updates that same one, and lists it", async () => {
    await ok("add_shape_layer", { shape: "ellipse", name: "Sun" });
    const before = await ok("get_editor_state");

    const first = await ok("save_project_to_cloud");
    expect(first).toMatchObject({
      projectId: before.project.projectId,
      created: true,
      cloudProject: { name: "Logo reveal" },
    });
    const cloudId = first.cloudProject.id;
    const sent = received.at(-1)!;
    expect(sent).toMatchObject({
      method: "PUT",
      url: `/api/projects/${cloudId}`,
      authorization: `Bearer ${signedIn.accessToken}`,
      contentType: "application/json",
    });
    expect(sent.body).toEqual({ name: "Logo reveal", animation: core.document!.animation });

    // Saving changes neither the document nor its history.
    expect(await ok("get_editor_state")).toEqual(before);

    await ok("update_animation", { name: "Logo reveal v2" });
    const second = await ok("save_project_to_cloud");
    expect(second).toMatchObject({ created: false, cloudProject: { id: cloudId, name: "Logo reveal v2" } });
    expect(projectRequests()).toEqual([`PUT /api/projects/${cloudId}`, `PUT /api/projects/${cloudId}`]);

    const listed = await ok("list_cloud_projects");
    expect(listed).toEqual({ projects: [second.cloudProject], total: 1, openProjectCloudId: cloudId });
    expect(received.at(-1)).toMatchObject({
      method: "GET",
      url: "/api/projects",
      authorization: `Bearer ${signedIn.accessToken}`,
    });
  });

  it("keeps the cloud id in the local project, so it is still the same cloud project after closing and reopening", async () => {
    const { projectId } = await ok("save_project_to_cloud");
    const cloudId = (await ok("list_cloud_projects")).openProjectCloudId;
    await ok("new_animation", { name: "Other" });
    expect((await ok("list_cloud_projects")).openProjectCloudId).toBeNull();
    await ok("open_project", { projectId });
    expect(await ok("save_project_to_cloud")).toMatchObject({ created: false, cloudProject: { id: cloudId } });
    expect(projects.size).toBe(1);
  });

  it("puts the id the service answered into the path, encoded", async () => {
    fault = (req, res, seen) => {
      if (req.method !== "PUT" || projects.size > 0) return false;
      projects.set("team/a b?c#d", {
        id: "team/a b?c#d",
        name: seen.body.name,
        updatedAt: "2030-01-01T00:00:00.000Z",
        animation: seen.body.animation,
      });
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ id: "team/a b?c#d", name: seen.body.name, updatedAt: "2030-01-01T00:00:00.000Z" }));
      return true;
    };
    expect((await ok("save_project_to_cloud")).cloudProject.id).toBe("team/a b?c#d");
    expect(await ok("save_project_to_cloud")).toMatchObject({ created: false, cloudProject: { id: "team/a b?c#d" } });
    expect(received.at(-1)!.url).toBe("/api/projects/team%2Fa%20b%3Fc%23d");
    expect(projects.size).toBe(1);
  });

  it("lists the most recently saved first, up to the limit", async () => {
    for (const [id, updatedAt] of [
      ["a", "2030-01-02T00:00:00Z"],
      ["b", "2030-03-01T00:00:00Z"],
      ["c", "2030-02-01T00:00:00Z"],
    ]) {
      projects.set(id, { id, name: `Project ${id}`, updatedAt, animation: {} });
    }
    const listed = await ok("list_cloud_projects", { limit: 2 });
    expect(listed.projects.map((p: any) => p.id)).toEqual(["b", "c"]);
    expect(listed.total).toBe(3);
    expect(await errorOf("list_cloud_projects", { limit: 0 })).toEqual({
      code: "INVALID_INPUT",
      message: "limit must be at least 1.",
    });
  });

  it("refuses to save when no project is open, without asking the service", async () => {
    await ok("close_project");
    expect(await errorOf("save_project_to_cloud", {})).toMatchObject({ code: "CONFLICT" });
    expect(received).toEqual([]);
  });

  const hold: Fault = () => true; // never answers
  const status =
    (code: number): Fault =>
    (req, res, seen) => {
      res.writeHead(code, { "Content-Type": "application/json" });
      // A careless service might echo the request; the error still must not carry the token.
      res.end(JSON.stringify({ error: "no", authorization: seen.authorization }));
      return true;
    };
  const body =
    (text: string): Fault =>
    (req, res) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(text);
      return true;
    };

  it.each<[string, Fault, string, RegExp]>([
    ["refuses the token", status(401), "NOT_SIGNED_IN", /refused the sign-in \(HTTP 401\).*sign in again/],
    ["fails", status(503), "CLOUD_UNAVAILABLE", /answered HTTP 503/],
    ["forbids it", status(403), "CLOUD_UNAVAILABLE", /answered HTTP 403/],
    ["answers what is not JSON", body("<html>"), "CLOUD_UNAVAILABLE", /was not what this editor expects/],
    ["answers JSON of another shape", body('{"items":[]}'), "CLOUD_UNAVAILABLE", /was not what this editor expects/],
    ["does not answer in time", hold, "CLOUD_UNAVAILABLE", /did not answer within 0.2 s/],
  ])(
    "when the service %s, both tools answer a clear error and nothing is remembered",
    async (_, answer, code, message) => {
      await cloudEditor(signedIn, 200);
      fault = answer;
      for (const tool of ["list_cloud_projects", "save_project_to_cloud"]) {
        const error = await errorOf(tool, {});
        expect(error, tool).toMatchObject({ code, message: expect.stringMatching(message) });
        expect(error!.message).not.toContain(signedIn.accessToken);
      }
      expect(core.openProject!.cloudId).toBeUndefined();
      // Once the service is back, the first save still makes the cloud project.
      fault = null;
      expect((await ok("save_project_to_cloud")).created).toBe(true);
    },
  );

  it("answers CLOUD_UNAVAILABLE when nothing listens at the service's address", async () => {
    const gone = createServer();
    await new Promise<void>((resolve) => gone.listen(0, "127.0.0.1", resolve));
    const port = (gone.address() as AddressInfo).port;
    await new Promise((resolve) => gone.close(resolve));
    const offline = new CloudProjectsClient({ base: `http://127.0.0.1:${port}/api`, tokens: keeper });
    ({ ok, errorOf } = await openToolSession({}, offline));
    expect(await errorOf("save_project_to_cloud", {})).toMatchObject({
      code: "CLOUD_UNAVAILABLE",
      message: expect.stringMatching(/could not be reached/),
    });
  });

  it("stops at a cancel while the service is still answering, remembering nothing", async () => {
    fault = (req) => req.method === "PUT";
    const controller = new AbortController();
    const reply = call("save_project_to_cloud", {}, controller.signal);
    while (!received.some((r) => r.method === "PUT")) await new Promise((r) => setTimeout(r, 5));
    controller.abort();
    expect(await reply).toEqual({ ok: false, error: { code: "CANCELLED", message: "The tool call was cancelled." } });
    expect(core.openProject!.cloudId).toBeUndefined();
  });
});

describe("the session behind cloud requests", () => {
  const expired = () => ({ ...issueSession(), expiresAt: Date.now() - 1000 });

  it("answers NOT_SIGNED_IN with nobody signed in, and sends nothing", async () => {
    await cloudEditor(null);
    for (const tool of ["list_cloud_projects", "save_project_to_cloud"]) {
      expect(await errorOf(tool, {})).toMatchObject({
        code: "NOT_SIGNED_IN",
        message: expect.stringMatching(/sign in again in the Kinetrope window/),
      });
    }
    expect(received).toEqual([]);
  });

  it("renews an expired session first and keeps the new one", async () => {
    const old = expired();
    await cloudEditor(old);
    await ok("list_cloud_projects");
    expect(received.map((r) => `${r.method} ${r.url}`)).toEqual(["POST /api/auth/refresh", "GET /api/projects"]);
    const renewed = keeper.session!;
    expect(renewed.accessToken).not.toBe(old.accessToken);
    expect(received[1].authorization).toBe(`Bearer ${renewed.accessToken}`);
    expect(kept).toEqual([renewed]);
    // Not expired any more: no second refresh.
    await ok("list_cloud_projects");
    expect(received.filter((r) => r.url === "/api/auth/refresh")).toHaveLength(1);
  });

  it("renews once for requests that need it at the same time, since a refresh token is good for one use", async () => {
    await cloudEditor(expired());
    const tokens = await Promise.all([
      keeper.accessToken(),
      keeper.accessToken(),
      keeper.refresh().then(() => keeper.accessToken()),
    ]);
    expect(received.filter((r) => r.url === "/api/auth/refresh")).toHaveLength(1);
    expect(new Set(tokens.map((t) => (t.kind === "token" ? t.accessToken : t.kind))).size).toBe(1);
    expect(tokens[0].kind).toBe("token");
  });

  it.each<[string, Fault, string, Session | null | "kept"]>([
    ["refuses the refresh token: signed out", status401Refresh(), "NOT_SIGNED_IN", null],
    ["cannot be reached to renew: still signed in", unreachableRefresh(), "CLOUD_UNAVAILABLE", "kept"],
  ])("when the service %s", async (_, answer, code, after) => {
    const old = expired();
    await cloudEditor(old);
    fault = answer;
    expect(await errorOf("list_cloud_projects", {})).toMatchObject({ code });
    expect(projectRequests()).toEqual([]);
    expect(keeper.session).toEqual(after === "kept" ? old : after);
    expect(kept).toEqual(after === "kept" ? [] : [null]);
  });
});

function status401Refresh(): Fault {
  return (req, res) => {
    if (req.url !== "/api/auth/refresh") return false;
    res.writeHead(401).end();
    return true;
  };
}

function unreachableRefresh(): Fault {
  return (req, res) => {
    if (req.url !== "/api/auth/refresh") return false;
    res.writeHead(502).end();
    return true;
  };
}
