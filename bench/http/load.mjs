// Round trips per second of tools/call and tools/list over keep-alive HTTP
// with 1, 8 and 64 concurrent clients, against the endpoint and against the
// TypeScript SDK relay in the same run; then the endpoint's resident memory
// with 1,000 open sessions.
//   node bench/http/load.mjs build/bench/http/kt_bench_http_server
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { randomUUID } from 'node:crypto';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const native = process.argv[2];
const seconds = Number(process.env.BENCH_SECONDS ?? 3);
const token = randomUUID();

function start(command, args) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const ready = new Promise((resolve) => lines.on('line', (l) => l.startsWith('READY') && resolve()));
  return { child, lines, ready };
}

function rssKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

async function post(url, headers, message) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { ...headers, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
    body: JSON.stringify(message),
  });
  const text = await response.text();
  if (!response.ok && response.status !== 202) throw new Error(`${response.status} ${text}`);
  return { response, text };
}

async function openSession(url, headers) {
  const { response } = await post(url, headers, {
    jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'load', version: '1' } },
  });
  const session = { ...headers, 'Mcp-Session-Id': response.headers.get('mcp-session-id'), 'MCP-Protocol-Version': '2025-06-18' };
  await post(url, session, { jsonrpc: '2.0', method: 'notifications/initialized' });
  return session;
}

async function roundTrips(url, headers, clients, method) {
  const sessions = await Promise.all(Array.from({ length: clients }, () => openSession(url, headers)));
  const params = method === 'tools/call' ? { name: 'tool_3', arguments: { value: 1 } } : {};
  let count = 0;
  const end = Date.now() + seconds * 1000;
  await Promise.all(sessions.map(async (session, c) => {
    for (let id = 1; Date.now() < end; id++) {
      await post(url, session, { jsonrpc: '2.0', id, method, params });
      count++;
    }
  }));
  return Math.round(count / seconds);
}

const ours = start(native, ['--token', token]);
const theirs = start('node', [join(here, 'ts_relay.mjs'), '17846']);
await Promise.all([ours.ready, theirs.ready]);
const targets = [
  ['endpoint (C++)', 'http://127.0.0.1:17845/mcp', { Authorization: `Bearer ${token}` }],
  ['TypeScript SDK relay', 'http://127.0.0.1:17846/mcp', {}],
];
console.log(`| method | clients | ${targets.map((t) => t[0]).join(' | ')} |`);
console.log(`|---|---|${targets.map(() => '---').join('|')}|`);
for (const method of ['tools/call', 'tools/list']) {
  for (const clients of [1, 8, 64]) {
    const rates = [];
    for (const [, url, headers] of targets) rates.push(await roundTrips(url, headers, clients, method));
    console.log(`| ${method} | ${clients} | ${rates.map((r) => `${r}/s`).join(' | ')} |`);
  }
}
theirs.child.kill();

// Memory with 1,000 open sessions (the sessions above have been left open too).
const before = rssKiB(ours.child.pid);
const extra = [];
for (let i = 0; i < 1000; i++) extra.push(await openSession(targets[0][1], targets[0][2]));
const after = rssKiB(ours.child.pid);
ours.child.stdin.write('sessions\n');
const count = await new Promise((resolve) => ours.lines.on('line', (l) => l.startsWith('SESSIONS') && resolve(l.split(' ')[1])));
console.log(`\nresident memory: ${before} KiB before, ${after} KiB with 1,000 more sessions (${count} open in all)`);
ours.child.stdin.end();
