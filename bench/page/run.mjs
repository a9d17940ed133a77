// The real page's round trip: the built app with its embedded page under
// Xvfb, signed in through the editor end-to-end test's stand-in browser and
// web service, a small document open, then `get_editor_state` over HTTP one
// call at a time on one keep-alive connection, with its time split by stage.
// The anchor in the same run: the same client against the bare relay with an
// instant page (kt_bench_http_server).
//   node bench/page/run.mjs <build-dir> [--calls N] [--clients K] [--burst B] [--profile DIR [--strace]]
// Needs root (or user namespaces), Xvfb, xdotool and openssl.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { createConnection } from 'node:net';
import { randomUUID } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const e2e = join(root, 'tests/e2e/editor');
const support = join(root, 'tests/support');
const args = process.argv.slice(2);
const build = resolve(args[0] ?? 'build');
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const calls = option('--calls', 2000);
const concurrency = option('--clients', 8);
const burst = option('--burst', 32);
const behindCapture = 16;
const bursts = Math.max(10, Math.round(calls / 100));
// --profile DIR: perf record of the app and its web processes during the
// untraced calls, into DIR/perf.data (for `perf report -i`).
const profileDir = args.includes('--profile') ? resolve(args[args.indexOf('--profile') + 1]) : null;
const warmup = Math.min(200, calls);
const started = Date.now();
const note = (...parts) => console.error(`[${((Date.now() - started) / 1000).toFixed(1)} s]`, ...parts);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// Steps 1 and 2: private namespaces where kinetrope.app is loopback and a
// throw-away CA is trusted (as the end-to-end test does), then an X display.
const step = process.env.KT_PAGE_BENCH_STEP ?? 'outside';
if (step === 'outside') {
  const r = spawnSync(join(support, 'private_net.sh'), ['--host', 'kinetrope.app', '--trust-test-ca', '--',
    process.execPath, ...process.argv.slice(1)], { stdio: 'inherit', env: { ...process.env, KT_PAGE_BENCH_STEP: 'net' } });
  process.exit(r.status ?? 1);
}
if (step === 'net') {
  const r = spawnSync(join(support, 'with_xvfb.sh'), ['-s', '1600x1000x24', '--', process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, KT_PAGE_BENCH_STEP: 'display' } });
  process.exit(r.status ?? 1);
}

// Step 3: the bench, in a private user session.
const app = join(build, 'kinetrope-desktop');
const anchorServer = join(build, 'bench/http/kt_bench_http_server');
for (const file of [app, anchorServer]) if (!existsSync(file)) throw new Error(`${file} is not built`);

const work = mkdtempSync(join(tmpdir(), 'ktp-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
const session = join(work, 's');
for (const dir of ['home', 'data', 'config', 'cache', 'rt', 'app-data', 'data/applications']) mkdirSync(join(session, dir), { recursive: true });
chmodSync(join(session, 'rt'), 0o700);
const dataDir = join(session, 'app-data');
const env = {
  ...process.env, HOME: join(session, 'home'), XDG_DATA_HOME: join(session, 'data'), XDG_CONFIG_HOME: join(session, 'config'),
  XDG_CACHE_HOME: join(session, 'cache'), XDG_RUNTIME_DIR: join(session, 'rt'), KINETROPE_DESKTOP_DATA_DIR: dataDir,
  KINETROPE_DESKTOP: app, E2E_OPENED_URLS: join(session, 'rt', 'opened-urls.txt'),
};
delete env.DBUS_SESSION_BUS_ADDRESS;
delete env.KT_STAGE_TRACE;
Object.assign(process.env, env);  // the stand-in service's TLS and the browser's curl

// The stand-in browser is the session's default https handler.
writeFileSync(join(session, 'data/applications/standin-browser.desktop'),
  '[Desktop Entry]\nType=Application\nName=Stand-in browser\n' +
  `Exec=${join(e2e, 'standin_browser.sh')} %u\nMimeType=x-scheme-handler/https;\n`);
writeFileSync(join(session, 'config/mimeapps.list'), '[Default Applications]\nx-scheme-handler/https=standin-browser.desktop\n');

// A certificate for kinetrope.app signed by the run's CA.
const openssl = (...a) => execFileSync('openssl', a, { stdio: ['ignore', 'ignore', 'ignore'] });
openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=kinetrope.app', '-keyout', join(work, 'server.key'), '-out', join(work, 'server.csr'));
writeFileSync(join(work, 'server.ext'), 'subjectAltName=DNS:kinetrope.app\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
openssl('x509', '-req', '-in', join(work, 'server.csr'), '-CA', process.env.KT_TEST_CA_CERT, '-CAkey', process.env.KT_TEST_CA_KEY,
  '-CAcreateserial', '-CAserial', join(work, 'ca.srl'), '-days', '2', '-extfile', join(work, 'server.ext'), '-out', join(work, 'server.crt'));
const { startStandinService } = await import(join(e2e, 'standin_service.mjs'));
const service = await startStandinService({ cert: readFileSync(join(work, 'server.crt')), key: readFileSync(join(work, 'server.key')) });

// ---- a keep-alive HTTP/1.1 client, one request at a time ----

class KeepAliveClient {
  constructor(port) {
    this.port = port;
    this.buffer = Buffer.alloc(0);
    this.waiting = null;
  }

  async open() {
    this.socket = await new Promise((ok, fail) => {
      const s = createConnection(this.port, '127.0.0.1', () => ok(s));
      s.once('error', fail);
    });
    this.socket.setNoDelay(true);
    this.socket.on('data', (chunk) => {
      this.buffer = this.buffer.length ? Buffer.concat([this.buffer, chunk]) : chunk;
      this.take();
    });
    this.socket.on('error', (error) => this.waiting?.fail(error));
    this.socket.on('close', () => this.waiting?.fail(new Error('the server closed the connection')));
  }

  // One complete response (Content-Length or chunked) out of the buffer.
  take() {
    if (!this.waiting) return;
    const end = this.buffer.indexOf('\r\n\r\n');
    if (end < 0) return;
    const head = this.buffer.subarray(0, end).toString('latin1').split('\r\n');
    const status = Number(head[0].split(' ')[1]);
    const headers = {};
    for (const line of head.slice(1)) {
      const colon = line.indexOf(':');
      headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    let at = end + 4;
    let body;
    if (headers['content-length'] !== undefined) {
      const length = Number(headers['content-length']);
      if (this.buffer.length < at + length) return;
      body = this.buffer.subarray(at, at + length);
      at += length;
    } else if (/chunked/i.test(headers['transfer-encoding'] ?? '')) {
      const parts = [];
      for (;;) {
        const line = this.buffer.indexOf('\r\n', at);
        if (line < 0) return;
        const size = parseInt(this.buffer.subarray(at, line).toString('latin1'), 16);
        if (this.buffer.length < line + 2 + size + 2) return;
        parts.push(this.buffer.subarray(line + 2, line + 2 + size));
        at = line + 2 + size + 2;
        if (size === 0) break;
      }
      body = Buffer.concat(parts);
    } else {
      body = Buffer.alloc(0);
    }
    const received = process.hrtime.bigint();
    this.buffer = this.buffer.subarray(at);
    const { ok } = this.waiting;
    this.waiting = null;
    ok({ status, headers, body: body.toString('utf8'), received });
  }

  request(headers, message) {
    const body = Buffer.from(JSON.stringify(message));
    const lines = [`POST /mcp HTTP/1.1`, `Host: 127.0.0.1:${this.port}`, 'Content-Type: application/json',
      'Accept: application/json, text/event-stream', `Content-Length: ${body.length}`];
    for (const [k, v] of Object.entries(headers)) lines.push(`${k}: ${v}`);
    const bytes = Buffer.concat([Buffer.from(lines.join('\r\n') + '\r\n\r\n'), body]);
    return new Promise((ok, fail) => {
      this.waiting = { ok, fail };
      const sent = process.hrtime.bigint();
      this.socket.write(bytes);
      this.waiting.ok = (response) => ok({ ...response, sent });
    });
  }

  close() {
    this.socket?.destroy();
  }
}

// The JSON-RPC message of a response, plain or as one server-sent event.
function rpcOf(response) {
  if (response.status !== 200) throw new Error(`HTTP ${response.status}: ${response.body.slice(0, 300)}`);
  if (/text\/event-stream/.test(response.headers['content-type'] ?? '')) {
    const data = response.body.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5).trim());
    return JSON.parse(data[data.length - 1]);
  }
  return JSON.parse(response.body);
}

async function mcpSession(port, token) {
  const client = new KeepAliveClient(port);
  await client.open();
  const auth = { Authorization: `Bearer ${token}` };
  const init = await client.request(auth, {
    jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'page-bench', version: '1' } },
  });
  rpcOf(init);
  const headers = { ...auth, 'Mcp-Session-Id': init.headers['mcp-session-id'], 'MCP-Protocol-Version': '2025-06-18' };
  await client.request(headers, { jsonrpc: '2.0', method: 'notifications/initialized' });
  let nextId = 1;
  return {
    client,
    async call(name, args = {}) {
      const response = await client.request(headers, { jsonrpc: '2.0', id: nextId++, method: 'tools/call', params: { name, arguments: args } });
      const rpc = rpcOf(response);
      if (rpc.error || rpc.result?.isError) throw new Error(`${name}: ${JSON.stringify(rpc).slice(0, 300)}`);
      return { rpc, sent: response.sent, received: response.received };
    },
    async listTools() {
      return rpcOf(await client.request(headers, { jsonrpc: '2.0', id: nextId++, method: 'tools/list' })).result?.tools ?? [];
    },
  };
}

// ---- the app ----

function startApp(extraEnv) {
  const child = spawn(app, [], { env: { ...env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  const keep = (chunk) => { log = (log + chunk).slice(-20000); };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const exited = new Promise((ok) => child.once('exit', ok));
  return {
    child, log: () => log,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await Promise.race([exited, sleep(5000)]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
}

const readToken = () => existsSync(join(dataDir, 'mcp-token')) && readFileSync(join(dataDir, 'mcp-token'), 'utf8').trim();

async function until(check, what, tries = 240, every = 250) {
  for (let i = 0; i < tries; i++) {
    try {
      const value = await check();
      if (value) return value;
    } catch { /* not yet */ }
    await sleep(every);
  }
  throw new Error(`gave up waiting for ${what}`);
}

async function registered() {
  const token = readToken();
  if (!token) return false;
  const s = await mcpSession(17845, token);
  try {
    return (await s.listTools()).some((t) => t.name === 'get_editor_state');
  } finally {
    s.client.close();
  }
}

// Signed in already (the page's stored session: its tools/list waits up to
// 10 s for the page), or through the sign-in screen's "Continue with Google"
// button (the 1440 x 900 window's centre card).
async function signIn() {
  const win = await until(async () => {
    const out = execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Kinetrope'], { encoding: 'utf8', timeout: 5000 });
    return out.trim().split('\n').filter(Boolean)[0];
  }, 'the main window');
  if (await registered().catch(() => false)) return;
  const before = service.issued.length;
  await until(async () => {
    if (service.issued.length > before) return true;
    execFileSync('xdotool', ['mousemove', '--window', win, '720', '538', 'click', '1'], { timeout: 5000 });
    await sleep(1500);
    return service.issued.length > before;
  }, 'the sign-in button to open the browser', 20, 500);
  await until(registered, 'the editor to register', 240, 250);
}

// A small document: one animation with two shape layers.
async function openSmallDocument(s) {
  await s.call('new_animation', { name: 'Page bench', width: 1280, height: 720, background: '#101820' });
  await s.call('add_shape_layer', { shape: 'ellipse', name: 'Sun', size: [360, 360], fill: '#FFB000' });
  await s.call('add_shape_layer', { shape: 'star', name: 'Spark', position: [980, 200], size: [160, 160], fill: '#FF4F6D' });
}

// CPU time (user + system, in clock ticks) of every thread of the app and
// of its helper processes, by process and thread name.
function threadTimes(pid) {
  const pids = [pid, ...spawnSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean).map(Number)];
  const times = new Map();
  for (const p of pids) {
    let tasks = [];
    try { tasks = readdirSync(`/proc/${p}/task`); } catch { continue; }
    const process = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
    for (const task of tasks) {
      try {
        const stat = readFileSync(`/proc/${p}/task/${task}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const key = `${process} / ${Number(task) === p ? 'main thread' : name}`;
        times.set(key, (times.get(key) ?? 0) + Number(fields[11]) + Number(fields[12]));
      } catch { /* the thread ended */ }
    }
  }
  return times;
}

// perf on the app and its helper processes until the returned stop is called.
// With --strace, strace of every thread instead (the timings are then
// meaningless; the calls are the point): DIR/strace.<tid>.
function startProfile(pid) {
  if (!profileDir) return async () => {};
  mkdirSync(profileDir, { recursive: true });
  const children = spawnSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean);
  const tool = args.includes('--strace')
    ? spawn('strace', ['-ff', '-qq', '-o', join(profileDir, 'strace'), ...[pid, ...children].flatMap((p) => ['-p', String(p)])],
      { stdio: 'inherit' })
    : spawn('perf', ['record', '-F', '4000', '-g', '-o', join(profileDir, 'perf.data'), '-p', [pid, ...children].join(',')],
      { stdio: 'inherit' });
  return async () => {
    tool.kill('SIGINT');
    await new Promise((ok) => tool.once('exit', ok));
  };
}

// N get_editor_state calls one at a time; each call's client send and
// receive on the monotonic clock the app's stamps use.
async function measure(s, n, pid) {
  for (let i = 0; i < warmup; i++) await s.call('get_editor_state');
  const stopProfile = pid ? startProfile(pid) : async () => {};
  if (pid && profileDir) await sleep(1000);  // perf attaches
  const cpuBefore = pid ? threadTimes(pid) : null;
  const callsStart = process.hrtime.bigint();
  const rounds = [];
  for (let i = 0; i < n; i++) {
    const { sent, received } = await s.call('get_editor_state');
    rounds.push({ sent, received });
  }
  if (cpuBefore) {
    const after = threadTimes(pid);
    const callSeconds = Number(process.hrtime.bigint() - callsStart) / 1e9;
    // What the app spends as long again with no call, to set against the calls.
    const idleStart = process.hrtime.bigint();
    await sleep(Math.max(1000, callSeconds * 1000));
    const idleSeconds = Number(process.hrtime.bigint() - idleStart) / 1e9;
    const idle = threadTimes(pid);
    const tick = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
    cpuPerCall = [...after].map(([k, v]) => {
      const idlePerSecond = ((idle.get(k) ?? v) - v) * tick * 1000 / idleSeconds;
      return [k, ((v - (cpuBefore.get(k) ?? 0)) * tick * 1000) / n, idlePerSecond * callSeconds / n];
    }).filter(([, us, idleUs]) => us >= 5 || idleUs >= 5).sort((a, b) => b[1] - a[1]);
  }
  await stopProfile();
  return rounds;
}

// K sessions at once, each one call at a time: the page queues the calls
// and runs them one after another.
async function measureConcurrent(port, token, k, n) {
  const sessions = await Promise.all(Array.from({ length: k }, () => mcpSession(port, token)));
  const each = Math.ceil(n / k);
  const times = [];
  const start = process.hrtime.bigint();
  await Promise.all(sessions.map(async (s) => {
    for (let i = 0; i < each; i++) {
      const { sent, received } = await s.call('get_editor_state');
      times.push(ms(received - sent));
    }
  }));
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  for (const s of sessions) s.client.close();
  return { ...summary(times), rate: (each * k) / seconds };
}

// Bursts of K calls sent at once on K sessions: the page queues them and
// runs them one after another; each burst is timed from its first write to
// its last answer.
async function measureBursts(port, token, k, bursts, name = 'get_editor_state', input = {}) {
  const sessions = await Promise.all(Array.from({ length: k }, () => mcpSession(port, token)));
  const times = [];
  for (let b = 0; b < bursts; b++) {
    const start = process.hrtime.bigint();
    await Promise.all(sessions.map((s) => s.call(name, input)));
    times.push(ms(process.hrtime.bigint() - start));
  }
  for (const s of sessions) s.client.close();
  return summary(times);
}

// A preview capture (tens of milliseconds of page work) with K reads sent
// just after it, so they wait at the page and then run back to back: timed
// from the capture's answer to the last read's answer.
async function measureBehindCapture(port, token, k, rounds) {
  const capturer = await mcpSession(port, token);
  const readers = await Promise.all(Array.from({ length: k }, () => mcpSession(port, token)));
  const times = [];
  let overtaken = 0;
  for (let r = 0; r < rounds; r++) {
    const capture = capturer.call('preview', { action: 'capture' });
    await sleep(5);  // the capture is at the page first
    const reads = Promise.all(readers.map((s) => s.call('get_editor_state')));
    const captured = (await capture).received;
    const answered = await reads;
    // A read that reached the page before the capture did is not behind it:
    // such a round is left out and counted.
    if (answered.some((a) => a.received < captured)) {
      overtaken++;
      continue;
    }
    times.push(ms(answered.reduce((a, b) => (a.received > b.received ? a : b)).received - captured));
  }
  for (const s of [capturer, ...readers]) s.client.close();
  return { ...summary(times.length ? times : [NaN]), overtaken };
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  return { p50: percentile(sorted, 0.5), p90: percentile(sorted, 0.9), p99: percentile(sorted, 0.99), mean };
}
const ms = (ns) => Number(ns) / 1e6;
const roundTrips = (rounds) => rounds.map((r) => ms(r.received - r.sent));

// ---- the run ----

const results = {};
let cpuPerCall = [];
let desktop = startApp({});
try {
  await signIn();
  note('signed in, the editor registered');
  let s = await mcpSession(17845, readToken());
  await openSmallDocument(s);
  const state = (await s.call('get_editor_state')).rpc.result;
  note(`document open; get_editor_state answers ${JSON.stringify(state).length} bytes`);
  note(`page, untraced: ${calls} calls`);
  results.page = summary(roundTrips(await measure(s, calls, desktop.child.pid)));
  s.client.close();
  note(`page, ${concurrency} clients at once: ${calls} calls`);
  results.pageConcurrent = await measureConcurrent(17845, readToken(), concurrency, calls);
  note(`page, bursts of ${burst} calls at once: ${bursts} bursts`);
  results.pageBursts = await measureBursts(17845, readToken(), burst, bursts);
  note(`page, a capture with ${behindCapture} reads queued behind it: 10 rounds`);
  results.behindCapture = await measureBehindCapture(17845, readToken(), behindCapture, 10);
  await desktop.stop();

  // Again with the stage trace on: the split, and what taking it costs.
  const tracePath = join(work, 'stages.jsonl');
  desktop = startApp({ KT_STAGE_TRACE: tracePath });
  await signIn();
  s = await mcpSession(17845, readToken());
  await openSmallDocument(s);
  note(`page, traced: ${calls} calls`);
  const rounds = await measure(s, calls);
  s.client.close();
  await desktop.stop();
  results.traced = summary(roundTrips(rounds));
  const lines = readFileSync(tracePath, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  // The trace has a line per finished call, in order: the last N are ours.
  const traced = lines.slice(-calls);
  if (traced.length !== calls) throw new Error(`the trace has ${traced.length} lines for ${calls} calls`);
  const stages = { door: [], bridge: [], main: [], web: [], page: [], reply: [], worker: [], write: [] };
  traced.forEach((line, i) => {
    const t = Object.fromEntries(Object.entries(line.ns).map(([k, v]) => [k, BigInt(v)]));
    const pageMs = line.page_ms.page_out - line.page_ms.page_in;
    stages.door.push(ms(t.forward - rounds[i].sent));
    stages.bridge.push(ms(t.posted - t.forward));
    stages.main.push(ms(t.evaluated - t.posted));
    stages.web.push(ms(t.arrived - t.evaluated));
    stages.page.push(line.page_ms.page_out - line.page_ms.page_in);
    stages.reply.push(ms(t.dispatching - t.arrived));
    stages.worker.push(ms(t.resumed - t.dispatching));
    stages.write.push(ms(rounds[i].received - t.resumed));
  });
  results.stages = Object.fromEntries(Object.entries(stages).map(([k, v]) => [k, summary(v)]));
} catch (error) {
  note(`--- app output (tail) ---\n${desktop.log()}`);
  throw error;
} finally {
  await desktop.stop();
}

// The anchor: the same client against the bare relay with an instant page,
// on the app's port (the endpoint's Host check names it), now free.
{
  const token = randomUUID();
  const child = spawn(anchorServer, ['--token', token, '--port', '17845'], { stdio: ['pipe', 'pipe', 'inherit'], env });
  await new Promise((ok) => child.stdout.on('data', (d) => String(d).includes('READY') && ok()));
  const s = await mcpSession(17845, token);
  note(`bare relay with an instant page: ${calls} calls`);
  results.anchor = summary(roundTrips(await measure(s, calls)));
  s.client.close();
  note(`bare relay, ${concurrency} clients at once: ${calls} calls`);
  results.anchorConcurrent = await measureConcurrent(17845, token, concurrency, calls);
  results.anchorBursts = await measureBursts(17845, token, burst, bursts);
  child.stdin.end();
  child.kill();
}
await service.close();

const f = (v) => v.toFixed(3);
console.log(`\n### get_editor_state over HTTP, one keep-alive client, one call at a time (${calls} calls, ${warmup} warm-up)\n`);
console.log('| path | p50 ms | p90 ms | p99 ms | mean ms |');
console.log('|---|---|---|---|---|');
const row = (name, r) => console.log(`| ${name} | ${f(r.p50)} | ${f(r.p90)} | ${f(r.p99)} | ${f(r.mean)} |`);
row('real page', results.page);
row('real page, stage trace on', results.traced);
row('bare relay, instant page (anchor)', results.anchor);
console.log(`\nreal page / anchor, p50: ${(results.page.p50 / results.anchor.p50).toFixed(1)}x ` +
  `(${f(results.page.p50 - results.anchor.p50)} ms added by the page path)\n`);
console.log(`| ${concurrency} clients at once, each one call at a time | calls/s | p50 ms | p90 ms | p99 ms |`);
console.log('|---|---|---|---|---|');
const crow = (name, r) => console.log(`| ${name} | ${r.rate.toFixed(0)} | ${f(r.p50)} | ${f(r.p90)} | ${f(r.p99)} |`);
crow('real page', results.pageConcurrent);
crow('bare relay, instant page (anchor)', results.anchorConcurrent);
console.log(`\n| bursts of ${burst} calls sent at once (${bursts} bursts) | p50 ms | p90 ms | p99 ms | mean ms |`);
console.log('|---|---|---|---|---|');
row('real page', results.pageBursts);
row('bare relay, instant page (anchor)', results.anchorBursts);
console.log(`\n| ${behindCapture} reads queued behind a preview capture: its answer to the last read's (10 rounds) | p50 ms | p90 ms | p99 ms | mean ms |`);
console.log('|---|---|---|---|---|');
row('real page', results.behindCapture);
if (results.behindCapture.overtaken) console.log(`\n(${results.behindCapture.overtaken} of 10 rounds left out: a read reached the page before the capture)`);
console.log('');
console.log('| stage (traced run) | p50 ms | p90 ms | p99 ms | mean ms |');
console.log('|---|---|---|---|---|');
const names = {
  door: 'door: client send to the bridge (HTTP read, session, handler)',
  bridge: 'bridge: to the main-thread post',
  main: 'main thread: the post to the script sent to the page',
  web: 'page and back: the script sent to the reply on the main thread',
  page: '  of which the page: channel message to its reply (runner and tool) *',
  reply: 'back, main thread: the reply message read',
  worker: 'back: the reply command run, the waiting call resumed on its worker',
  write: 'back, the result and the HTTP write to the client',
};
for (const [k, label] of Object.entries(names)) row(label, results.stages[k]);
console.log('\n* the page\'s clock (performance.now) ticks in whole milliseconds here, so only its mean is a measure.');
console.log(`\n| thread (untraced run, at least 5 µs) | CPU µs per call | of which idle |`);
console.log('|---|---|---|');
for (const [k, us, idle] of cpuPerCall) console.log(`| ${k} | ${us.toFixed(0)} | ${idle.toFixed(0)} |`);
console.log('\n"of which idle": what the thread spends in as long a time with no call, just after the calls.');
