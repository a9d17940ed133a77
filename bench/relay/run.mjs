// The relay benchmark: every door of ours beside its anchors, in one run, and
// the ratios. Runs in a private network namespace of its own (port 17845).
//   node bench/relay/run.mjs <build-dir> [--seconds S] [--calls N] [--no-page]
// Needs wrk, nginx and strace (scripts/setup installs them) and root for the
// namespace.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, readdirSync, mkdirSync, chmodSync, existsSync } from 'node:fs';
import { createConnection } from 'node:net';
import { createInterface } from 'node:readline';
import { randomUUID } from 'node:crypto';
import { tmpdir, availableParallelism } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const build = resolve(args[0] ?? 'build');
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const seconds = option('--seconds', 5);
const calls = option('--calls', 20000);
const largeBytes = 12 * 1024 * 1024;

// Into a private network namespace first, so port 17845 is ours alone.
if (!process.env.KT_BENCH_IN_NAMESPACE) {
  const r = spawnSync('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh', process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, KT_BENCH_IN_NAMESPACE: '1' } });
  process.exit(r.status ?? 1);
}

const bin = {
  http: join(build, 'bench/http/kt_bench_http_server'),
  relay: join(build, 'bench/tool_call/kt_bench_relay_server'),
  pipe: join(build, 'bench/relay/kt_bench_pipe_server'),
  echo: join(build, 'bench/relay/kt_bench_echo_server'),
  client: join(build, 'bench/relay/kt_bench_line_client'),
  app: join(build, 'kinetrope-desktop'),
  probe: join(build, 'tests/integration/mcp_pipe/kt_stdio_proxy_probe'),
};
const tsHttp = join(here, '../http/ts_relay.mjs');
const tsStdio = join(here, '../tool_call/ts_relay_server.mjs');
// As many as the run time's I/O threads.
const ioThreads = Math.min(8, Math.max(2, availableParallelism()));

const work = mkdtempSync(join(tmpdir(), 'ktb-'));
const runtimeDir = join(work, 'run');
const dataDir = join(work, 'data');
mkdirSync(runtimeDir, { mode: 0o700 });
mkdirSync(dataDir);
chmodSync(runtimeDir, 0o700);
const token = randomUUID();
writeFileSync(join(dataDir, 'mcp-token'), token);
const env = { ...process.env, XDG_RUNTIME_DIR: runtimeDir, KINETROPE_DESKTOP_DATA_DIR: dataDir };

function start(command, argv) {
  const child = spawn(command, argv, { stdio: ['pipe', 'pipe', 'inherit'], env });
  const lines = createInterface({ input: child.stdout });
  const ready = new Promise((ok) => lines.on('line', (l) => l.startsWith('READY') && ok(l.split(' ')[1])));
  return { child, ready, stop: () => { child.stdin.end(); child.kill(); } };
}
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const note = (...parts) => console.error(...parts);

// ---- HTTP with wrk ----

async function post(url, headers, message) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { ...headers, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
    body: JSON.stringify(message),
  });
  await response.text();
  return response;
}

async function openSession(url, headers) {
  const response = await post(url, headers, {
    jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
  });
  const session = { ...headers, 'Mcp-Session-Id': response.headers.get('mcp-session-id'), 'MCP-Protocol-Version': '2025-06-18' };
  await post(url, session, { jsonrpc: '2.0', method: 'notifications/initialized' });
  return session;
}

function wrk(url, headers, body, clients, duration = seconds) {
  const lua = join(work, `wrk-${randomUUID()}.lua`);
  const all = { ...headers, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
  const lines = ['wrk.method = "POST"', `wrk.body = ${JSON.stringify(body)}`];
  for (const [k, v] of Object.entries(all)) lines.push(`wrk.headers[${JSON.stringify(k)}] = ${JSON.stringify(v)}`);
  writeFileSync(lua, lines.join('\n') + '\n');
  const threads = Math.min(clients, 4);
  const out = execFileSync('wrk', ['-t', String(threads), '-c', String(clients), '-d', `${duration}s`, '--latency', '-s', lua, url],
    { encoding: 'utf8', env });
  const rate = Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
  const p50 = /\s50%\s+([\d.]+)(us|ms|s)/.exec(out);
  const scale = { us: 1, ms: 1000, s: 1e6 };
  const non2xx = /Non-2xx or 3xx responses: (\d+)/.exec(out);
  if (non2xx) note(`warning: ${url} answered ${non2xx[1]} non-2xx responses`);
  const requests = Number(/(\d+) requests in/.exec(out)[1]);
  return { rate, p50: p50 ? Number(p50[1]) * scale[p50[2]] : NaN, requests };
}

// Calls per request of each system call in an `strace -c` table.
function perRequest(table, requests) {
  const rows = [];
  for (const line of table.split('\n')) {
    const m = /^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(\d+)?\s*([a-z_0-9]+)$/.exec(line);
    if (!m || m[3] === 'total') continue;
    const per = Number(m[1]) / requests;
    if (per < 0.01) continue;
    const errors = m[2] ? ` (${(Number(m[2]) / requests).toFixed(1)} failed)` : '';
    rows.push(`\`${m[3]}\` ${per.toFixed(2)}${errors}`);
  }
  return rows.join(', ');
}

function startNginx(port) {
  const dir = join(work, 'nginx');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'nginx.conf'), `worker_processes ${ioThreads};
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path ${dir};
  server { listen 127.0.0.1:${port}; location / { return 200 "{}"; } }
}
`);
  const child = spawn('nginx', ['-p', dir, '-c', join(dir, 'nginx.conf'), '-g', 'daemon off;'], { stdio: 'inherit' });
  return { child, stop: () => child.kill() };
}

async function waitForPort(port) {
  for (let i = 0; i < 100; i++) {
    const ok = await new Promise((done) => {
      const s = createConnection(port, '127.0.0.1', () => { s.end(); done(true); });
      s.on('error', () => done(false));
    });
    if (ok) return;
    await sleep(50);
  }
  throw new Error(`nothing listens on ${port}`);
}

// ---- the line doors ----

function lineClient(argv) {
  const out = execFileSync(bin.client, argv, { encoding: 'utf8', env, stdio: ['ignore', 'pipe', 'inherit'] });
  return JSON.parse(out.trim().split('\n').pop());
}

// Voluntary context switches over all threads, resident memory, thread count.
function statusOf(pid) {
  let voluntary = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const s = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
    voluntary += Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(s)[1]);
  }
  const s = readFileSync(`/proc/${pid}/status`, 'utf8');
  return { voluntary, rssKiB: Number(/VmRSS:\s+(\d+)/.exec(s)[1]), threads: Number(/Threads:\s+(\d+)/.exec(s)[1]) };
}

async function straceCount(pid, run) {
  const file = join(work, `strace-${pid}.txt`);
  const tracer = spawn('strace', ['-c', '-f', '-p', String(pid), '-o', file], { stdio: 'ignore' });
  await sleep(1000);
  run();
  tracer.kill('SIGINT');
  await new Promise((ok) => tracer.on('exit', ok));
  const table = readFileSync(file, 'utf8');
  const total = /100\.00\s+[\d.]+\s+\d*\s+(\d+)\s+(?:\d+\s+)?total/.exec(table);
  return { syscalls: total ? Number(total[1]) : NaN, table };
}

async function idleRss(socketPath, pid, count) {
  const before = statusOf(pid).rssKiB;
  const sockets = [];
  for (let i = 0; i < count; i++) {
    const s = createConnection(socketPath);
    await new Promise((ok) => {
      s.once('data', ok);
      s.write(JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'initialize',
        params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'idle', version: '1' } } }) + '\n');
    });
    sockets.push(s);
  }
  await sleep(500);
  const after = statusOf(pid).rssKiB;
  for (const s of sockets) s.destroy();
  return ((after - before) * 1024) / count;
}

// ---- the run ----

note(`HTTP: wrk, ${seconds} s per cell; our I/O threads and nginx workers: ${ioThreads}`);
const ours = start(bin.http, ['--token', token, '--port', '17845']);
const tsh = start('node', [tsHttp, '17846']);
const nginx = startNginx(17847);
await Promise.all([ours.ready, tsh.ready, waitForPort(17847)]);
const oursSession = await openSession('http://127.0.0.1:17845/mcp', { Host: '127.0.0.1:17845', Authorization: `Bearer ${token}` });
const tsSession = await openSession('http://127.0.0.1:17846/mcp', {});
const bodies = {
  'tools/call': { jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'tool_3', arguments: { value: 1 } } },
  'tools/list': { jsonrpc: '2.0', id: 1, method: 'tools/list', params: {} },
  'unknown method (no bridge)': { jsonrpc: '2.0', id: 1, method: 'bench/unknown', params: {} },
};
const http = [];
for (const [method, body] of Object.entries(bodies)) {
  for (const clients of [1, 8, 64]) {
    const text = JSON.stringify(body);
    const row = { method, clients, ours: wrk('http://127.0.0.1:17845/mcp', oursSession, text, clients) };
    if (!method.startsWith('unknown')) row.ts = wrk('http://127.0.0.1:17846/mcp', tsSession, text, clients);
    if (method === 'tools/call') row.nginx = wrk('http://127.0.0.1:17847/', {}, text, clients);
    http.push(row);
  }
}
note('syscalls per HTTP tools/call');
let tracedWrk;
const httpTraced = await straceCount(ours.child.pid, () => {
  tracedWrk = wrk('http://127.0.0.1:17845/mcp', oursSession, JSON.stringify(bodies['tools/call']), 1, 2);
});
ours.stop();
tsh.stop();
nginx.stop();

note(`line doors: ${calls} calls per phase`);
const pipe = start(bin.pipe, ['--token', token]);
const socketPath = await pipe.ready;
const echoSocket = join(runtimeDir, 'echo.sock');
const echo = start(bin.echo, ['--unix', echoSocket]);
await echo.ready;
const proxyCommand = existsSync(bin.app) ? [bin.app, '--mcp-stdio'] : [bin.probe];
const common = ['--calls', String(calls), '--in-flight', '16'];
const line = [
  ['socket', lineClient([...common, '--large', String(largeBytes), '--unix', socketPath])],
  ['stdio', lineClient([...common, '--', bin.relay])],
  ['stdio through the proxy (socket behind)', lineClient([...common, '--large', String(largeBytes), '--', ...proxyCommand])],
  ['bare echo, socket', lineClient([...common, '--unix', echoSocket])],
  ['bare echo, stdio', lineClient([...common, '--', bin.echo])],
  ['TypeScript SDK relay, stdio', lineClient([...common, '--', 'node', tsStdio])],
];
const door = Object.fromEntries(line);

note('syscalls and context switches per socket call');
const perCall = 2000;
const totalCalls = 1 + 500 + 2 * perCall;
const traced = await straceCount(pipe.child.pid, () => lineClient(['--calls', String(perCall), '--in-flight', '16', '--unix', socketPath]));
const before = statusOf(pipe.child.pid);
lineClient(['--calls', String(perCall), '--in-flight', '1', '--unix', socketPath]);
const after = statusOf(pipe.child.pid);
const switchesPerCall = (after.voluntary - before.voluntary) / totalCalls;
const idle = await idleRss(socketPath, pipe.child.pid, 1000);
pipe.stop();
echo.stop();

// ---- the table ----

const f0 = (x) => (Number.isFinite(x) ? Math.round(x).toLocaleString('en-US') : '-');
const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
const cell = (m) => (m ? `${f0(m.rate)} (${f0(m.p50)})` : '-');
console.log(`\n### HTTP (wrk, ${seconds} s per cell; ${ioThreads} I/O threads, nginx with ${ioThreads} workers)\n`);
console.log('| request | clients | ours req/s (p50 µs) | TypeScript SDK | nginx, static 200 | ours / TS | ours / nginx |');
console.log('|---|---|---|---|---|---|---|');
for (const r of http) {
  console.log(`| ${r.method} | ${r.clients} | ${cell(r.ours)} | ${cell(r.ts)} | ${cell(r.nginx)} | ${r.ts ? ratio(r.ours.rate, r.ts.rate) : '-'} | ${r.nginx ? ratio(r.ours.rate, r.nginx.rate) : '-'} |`);
}
console.log(`\nServer syscalls per HTTP tools/call (strace -c -f, one client, ${f0(tracedWrk.requests)} requests): ` +
  `${f1(httpTraced.syscalls / tracedWrk.requests)} in all: ${perRequest(httpTraced.table, tracedWrk.requests)}.`);
console.log(`\n### Socket and stdio doors (C++ line client, ${calls} calls per phase)\n`);
console.log('| door | one at a time, calls/s | p50 µs | p90 µs | p99 µs | 16 in flight, calls/s | 12 MiB result, MB/s |');
console.log('|---|---|---|---|---|---|---|');
for (const [name, r] of line) {
  console.log(`| ${name} | ${f0(r.serial_per_s)} | ${f1(r.p50_us)} | ${f1(r.p90_us)} | ${f1(r.p99_us)} | ${f0(r.parallel_per_s)} | ${r.large_mb_per_s ? f1(r.large_mb_per_s) : '-'} |`);
}
const ts = door['TypeScript SDK relay, stdio'];
const proxied = door['stdio through the proxy (socket behind)'];
console.log('\n| measure | value |');
console.log('|---|---|');
console.log(`| socket / TS, one at a time | ${ratio(door.socket.serial_per_s, ts.serial_per_s)} |`);
console.log(`| stdio / TS, one at a time | ${ratio(door.stdio.serial_per_s, ts.serial_per_s)} |`);
console.log(`| socket / TS, 16 in flight | ${ratio(door.socket.parallel_per_s, ts.parallel_per_s)} |`);
console.log(`| stdio / TS, 16 in flight | ${ratio(door.stdio.parallel_per_s, ts.parallel_per_s)} |`);
console.log(`| socket p50 over the bare echo | ${f1(door.socket.p50_us - door['bare echo, socket'].p50_us)} µs |`);
console.log(`| stdio p50 over the bare echo | ${f1(door.stdio.p50_us - door['bare echo, stdio'].p50_us)} µs |`);
console.log(`| the proxy's cost, p50 per round trip | ${f1(proxied.p50_us - door.socket.p50_us)} µs |`);
console.log(`| syscalls per socket call (server, strace -c -f, 16 in flight) | ${f1(traced.syscalls / totalCalls)} |`);
console.log(`| voluntary context switches per socket call (server, one at a time) | ${f1(switchesPerCall)} |`);
console.log(`| RSS per idle socket connection (1,000 open) | ${f0(idle)} bytes |`);
console.log(`| pipe server threads | ${after.threads} |`);
console.log(`\nServer syscalls over ${totalCalls} socket calls (strace -c -f):\n\n\`\`\`\n${traced.table.trim()}\n\`\`\``);

// The real page's round trip through the app under Xvfb (../page/run.mjs,
// in namespaces of its own); --no-page leaves it out.
if (!args.includes('--no-page')) {
  note('the real page: get_editor_state round trip');
  const page = spawnSync(process.execPath, [join(here, '../page/run.mjs'), build, '--calls', String(Math.min(calls, 2000))],
    { stdio: ['ignore', 'pipe', 'inherit'], encoding: 'utf8' });
  console.log(page.status === 0 ? page.stdout : `\nThe page round trip did not run (exit status ${page.status}).`);
}
