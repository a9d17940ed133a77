// Soak of both MCP doors: holds SESSIONS concurrent sessions on the loopback
// HTTP endpoint, then on the per-user socket, sends CALLS tools/call requests
// over each door's sessions, and prints the server's resident memory (VmRSS)
// and open descriptors before, at the middle of the load, and after every
// session has ended.
// Each door gets two such bursts, after a warm-up burst of 100 sessions per
// door (the idle figures are taken after it).
//   node bench/soak/soak.mjs <kt_bench_soak_server> [sessions=1000] [calls=100000]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const [serverPath, sessionsArg = "1000", callsArg = "100000"] = process.argv.slice(2);
if (!serverPath) {
  console.error("usage: node soak.mjs <kt_bench_soak_server> [sessions] [calls]");
  process.exit(2);
}
const SESSIONS = Number(sessionsArg);
const CALLS = Number(callsArg);
const TOKEN = "soak-" + Math.random().toString(16).slice(2).padEnd(16, "0");
const PROTOCOL = "2025-06-18";
const WARM_SESSIONS = 100;
const ROUNDS = 2;
const SETTLE_MS = 20_000; // bound on waiting for the server to close what the clients closed

// The socket path must stay short (108-byte limit).
const runtimeDir = mkdtempSync(join(tmpdir(), "kts-"));
const server = spawn(serverPath, ["--token", TOKEN, "--port", "0"], {
  stdio: ["pipe", "pipe", "inherit"],
  env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir },
});
const ready = await new Promise((resolve, reject) => {
  const lines = createInterface({ input: server.stdout });
  lines.once("line", (line) => {
    const [word, port, path] = line.split(" ");
    if (word === "READY") resolve({ port: Number(port), path });
    else reject(new Error("unexpected: " + line));
  });
  server.once("exit", (code) => reject(new Error("server exited " + code)));
});

function sample() {
  const status = readFileSync(`/proc/${server.pid}/status`, "utf8");
  const rssKiB = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  return { rssMiB: rssKiB / 1024, fds: readdirSync(`/proc/${server.pid}/fd`).length };
}

// Waits (at most SETTLE_MS) until the server holds no more than `fds`
// descriptors, or, without a target, until its count has not changed for a
// second.
async function settleTo(fds = null) {
  const deadline = Date.now() + SETTLE_MS;
  let now = sample();
  let steadySince = Date.now();
  while (Date.now() < deadline) {
    if (fds !== null ? now.fds <= fds : Date.now() - steadySince >= 1000) break;
    await new Promise((r) => setTimeout(r, 100));
    const next = sample();
    if (next.fds !== now.fds) steadySince = Date.now();
    now = next;
  }
  // A last moment for memory released just after the last close.
  await new Promise((r) => setTimeout(r, 500));
  return sample();
}

// Runs `count` calls spread over `workers`, each worker's calls one after
// another; `onHalf` runs once half of all calls are answered.
async function spread(workers, count, call, onHalf) {
  let next = 0;
  let done = 0;
  let halfTaken = null;
  await Promise.all(
    workers.map(async (worker) => {
      for (;;) {
        const i = next++;
        if (i >= count) return;
        await call(worker, i);
        if (++done === Math.floor(count / 2)) halfTaken = onHalf();
      }
    }),
  );
  return halfTaken;
}

function callBody(id, i) {
  return { jsonrpc: "2.0", id, method: "tools/call", params: { name: "tool_2", arguments: { value: i } } };
}

function checkAnswer(message, id) {
  if (message.id !== id || !message.result || message.result.isError) {
    throw new Error("bad answer: " + JSON.stringify(message).slice(0, 300));
  }
}

// ---- HTTP ----

function post(session, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const text = JSON.stringify(body);
    const request = http.request(
      {
        host: "127.0.0.1",
        port: ready.port,
        path: "/mcp",
        method: body === null ? "DELETE" : "POST",
        agent: session.agent,
        headers: {
          Host: "127.0.0.1:17845",
          Authorization: "Bearer " + TOKEN,
          Accept: "application/json, text/event-stream",
          "Content-Type": "application/json",
          ...(session.id ? { "Mcp-Session-Id": session.id, "MCP-Protocol-Version": PROTOCOL } : {}),
          ...headers,
        },
      },
      (response) => {
        const chunks = [];
        response.on("data", (c) => chunks.push(c));
        response.on("end", () => {
          const text = Buffer.concat(chunks).toString();
          resolve({ status: response.statusCode, headers: response.headers, json: text ? JSON.parse(text) : null });
        });
        response.on("error", reject);
      },
    );
    request.on("error", reject);
    request.end(body === null ? undefined : text);
  });
}

async function httpDoor(count, calls) {
  const sessions = Array.from({ length: count }, () => ({
    agent: new http.Agent({ keepAlive: true, maxSockets: 1 }),
    id: null,
    next: 1,
  }));
  const open = async (s) => {
    const answer = await post(s, {
      jsonrpc: "2.0",
      id: 0,
      method: "initialize",
      params: { protocolVersion: PROTOCOL, capabilities: {}, clientInfo: { name: "soak", version: "1" } },
    });
    s.id = answer.headers["mcp-session-id"];
    if (answer.status !== 200 || !s.id) throw new Error("initialize failed: " + answer.status);
    const initialized = await post(s, { jsonrpc: "2.0", method: "notifications/initialized" });
    if (initialized.status !== 202) throw new Error("initialized: " + initialized.status);
  };
  return runDoor("HTTP", sessions, calls, open, async (s, i) => {
    const id = s.next++;
    const answer = await post(s, callBody(id, i));
    if (answer.status !== 200) throw new Error("tools/call: HTTP " + answer.status);
    checkAnswer(answer.json, id);
  }, async (s) => {
    const gone = await post(s, null);
    if (gone.status !== 200 && gone.status !== 204) throw new Error("DELETE: " + gone.status);
    s.agent.destroy();
  });
}

// ---- socket ----

function lineClient(path) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(path);
    const waiting = new Map();
    let buffered = "";
    socket.setEncoding("utf8");
    socket.on("data", (text) => {
      buffered += text;
      for (let nl = buffered.indexOf("\n"); nl >= 0; nl = buffered.indexOf("\n")) {
        const message = JSON.parse(buffered.slice(0, nl));
        buffered = buffered.slice(nl + 1);
        waiting.get(message.id)?.(message);
        waiting.delete(message.id);
      }
    });
    socket.once("connect", () =>
      resolve({
        socket,
        next: 1,
        ask(message) {
          return new Promise((answer) => {
            waiting.set(message.id, answer);
            socket.write(JSON.stringify(message) + "\n");
          });
        },
        tell(message) {
          socket.write(JSON.stringify(message) + "\n");
        },
      }),
    );
    socket.once("error", reject);
  });
}

async function socketDoor(count, calls) {
  const clients = Array.from({ length: count }, () => ({ client: null }));
  const open = async (s) => {
    s.client = await lineClient(ready.path);
    const answer = await s.client.ask({
      jsonrpc: "2.0",
      id: 0,
      method: "initialize",
      params: { protocolVersion: PROTOCOL, capabilities: {}, clientInfo: { name: "soak", version: "1" } },
    });
    if (!answer.result) throw new Error("initialize failed");
    s.client.tell({ jsonrpc: "2.0", method: "notifications/initialized" });
  };
  return runDoor("socket", clients, calls, open, async (s, i) => {
    const id = s.client.next++;
    checkAnswer(await s.client.ask(callBody(id, i)), id);
  }, async (s) => {
    await new Promise((r) => s.client.socket.end(r));
    s.client.socket.destroy();
  });
}

// ---- one door ----

async function runDoor(name, sessions, calls, open, call, close) {
  const before = sample();
  const started = performance.now();
  // Opened in waves so the listen backlog is not the limit being measured.
  for (let i = 0; i < sessions.length; i += 100) await Promise.all(sessions.slice(i, i + 100).map(open));
  const opened = sample();
  const callsStarted = performance.now();
  const during = await spread(sessions, calls, call, sample);
  const seconds = (performance.now() - callsStarted) / 1000;
  await Promise.all(sessions.map(close));
  const after = await settleTo(before.fds);
  return { name, before, opened, during, after, seconds, openSeconds: (callsStarted - started) / 1000 };
}

let idle = null; // the warmed-up idle server

const row = (r) => {
  const ratio = r.after.rssMiB / r.before.rssMiB;
  return [
    `${r.name} ${r.round}`,
    `${r.before.rssMiB.toFixed(1)} / ${r.during.rssMiB.toFixed(1)} / ${r.after.rssMiB.toFixed(1)}`,
    `${((ratio - 1) * 100).toFixed(1)} %`,
    `${((r.after.rssMiB / idle.rssMiB - 1) * 100).toFixed(1)} %`,
    `${r.before.fds} / ${r.during.fds} / ${r.after.fds}`,
    `${Math.round(CALLS / r.seconds)}`,
    `${r.openSeconds.toFixed(1)}`,
  ];
};

try {
  // The run time's worker loops open their descriptors on first use, so the
  // idle figures are taken after a small burst on each door.
  const cold = sample();
  await httpDoor(WARM_SESSIONS, WARM_SESSIONS * 10);
  await socketDoor(WARM_SESSIONS, WARM_SESSIONS * 10);
  idle = await settleTo();
  console.log(`started: ${cold.rssMiB.toFixed(1)} MiB, ${cold.fds} fds; idle after a warm-up of ${WARM_SESSIONS} sessions per door: ${idle.rssMiB.toFixed(1)} MiB, ${idle.fds} fds`);
  // Each door twice: the second burst shows whether anything accumulates.
  const results = [];
  for (const door of [httpDoor, socketDoor]) {
    for (let round = 1; round <= ROUNDS; ++round) results.push({ round, ...(await door(SESSIONS, CALLS)) });
  }
  console.log(`${SESSIONS} sessions per door, ${CALLS} tools/call per door`);
  console.log("| door, burst | RSS MiB before / during / after | after vs before | after vs idle | fds before / during / after | calls/s | open s |");
  console.log("|---|---|---|---|---|---|---|");
  for (const r of results) console.log("| " + row(r).join(" | ") + " |");
  for (const r of results) {
    const within = r.after.rssMiB <= r.before.rssMiB * 1.2;
    const closed = r.after.fds === r.before.fds;
    console.log(`${r.name} ${r.round}: RSS after ${within ? "within" : "NOT within"} 20 % of before; descriptors ${closed ? "back to" : "NOT back to"} ${r.before.fds}`);
  }
} finally {
  server.stdin.end();
  await new Promise((r) => server.once("exit", r));
  rmSync(runtimeDir, { recursive: true, force: true });
}
