// The --mcp-stdio proxy against the local endpoint: relaying raw lines and
// official SDK clients of both eras, the off-switch marker, a missing data
// directory, starting the desktop app once when no endpoint is there (a
// stand-in that offers the endpoint, one that never does, the real app under
// Xvfb when it is built), and a marker written while the proxy waits.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { createHash, randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { Client as LegacyClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as LegacyStdio } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as ModernClient } from '@modelcontextprotocol/client';
import { StdioClientTransport as ModernStdio } from '@modelcontextprotocol/client/stdio';

const serverPath = process.env.PIPE_TEST_SERVER;
const probePath = process.env.STDIO_PROXY_PROBE;
const desktopBin = process.env.KT_DESKTOP_BIN;
assert.ok(serverPath && probePath, 'PIPE_TEST_SERVER and STDIO_PROXY_PROBE must be set');

const cleanups = [];
after(() => {
  for (const fn of cleanups.reverse()) {
    try { fn(); } catch { /* best effort */ }
  }
});

// A private user session: HOME, runtime directory (0700) and data directories.
function makeSession(extraEnv = {}) {
  const root = mkdtempSync('/tmp/ktp-');
  const dirs = { home: join(root, 'h'), runtime: join(root, 'r'), data: join(root, 'd'), config: join(root, 'c') };
  for (const d of Object.values(dirs)) mkdirSync(d, { mode: 0o700 });
  const dataDir = join(dirs.data, 'com.kinetrope.desktop');
  mkdirSync(dataDir);
  const env = {
    PATH: process.env.PATH,
    HOME: dirs.home,
    XDG_RUNTIME_DIR: dirs.runtime,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    KINETROPE_DESKTOP_DATA_DIR: dataDir,
    KT_PROXY_DEADLINE_MS: '3000',
    KT_PROXY_RETRY_MS: '50',
    ...extraEnv,
  };
  const session = { root, dataDir, env, launchLog: join(root, 'launches.log') };
  cleanups.push(() => {
    for (const pid of launchedPids(session)) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
    }
    rmSync(root, { recursive: true, force: true });
  });
  return session;
}

function launchedPids(session) {
  if (!existsSync(session.launchLog)) return [];
  return readFileSync(session.launchLog, 'utf8').split('\n').filter(Boolean).map(Number);
}

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

async function startServer(session, token, mode = '--token') {
  const server = spawn(serverPath, [mode, token], { env: session.env, stdio: ['pipe', 'pipe', 'inherit'] });
  cleanups.push(() => server.stdin.end());
  const lines = createInterface({ input: server.stdout });
  await new Promise((resolve, reject) => {
    server.once('exit', (code) => reject(new Error(`test server ended with ${code}`)));
    lines.on('line', (line) => line === 'READY' && resolve());
  });
  return server;
}

function startProxy(session, { command = probePath, args = [], env = session.env } = {}) {
  const proxy = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  proxy.stderr.on('data', (d) => { stderr += d; });
  const lines = createInterface({ input: proxy.stdout })[Symbol.asyncIterator]();
  const exited = once(proxy, 'exit').then(([code]) => ({ code, stderr }));
  return {
    proxy,
    exited,
    send: (message) => proxy.stdin.write(`${JSON.stringify(message)}\n`),
    next: async () => JSON.parse((await lines.next()).value),
  };
}

const initialize = (id = 0) => ({
  jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});

test('relays raw lines both ways to a running endpoint; closing stdin ends it with status 0', async () => {
  const session = makeSession({ KT_PROXY_LAUNCH: "/nonexistent/never-started" });
  const token = randomUUID();
  // White space around the token is not part of it.
  writeFileSync(join(session.dataDir, 'mcp-token'), ` \t${token}\r\n`);
  await startServer(session, token);

  const p = startProxy(session);
  p.send(initialize());
  const init = await p.next();
  assert.equal(init.id, 0);
  assert.equal(init.result.protocolVersion, '2025-06-18');
  p.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  p.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'echo', arguments: { word: 'relayed' } } });
  const call = await p.next();
  assert.equal(call.id, 1);
  assert.match(JSON.stringify(call.result), /relayed/);
  p.proxy.stdin.end();
  const { code, stderr } = await p.exited;
  assert.equal(stderr, '');
  assert.equal(code, 0);
});

test('over real pipes (moved inside the kernel), many calls and a 4 MiB one cross whole; the end of stdin ends it with status 0', async () => {
  const session = makeSession({ KT_PROXY_LAUNCH: '/nonexistent/never-started' });
  const token = randomUUID();
  writeFileSync(join(session.dataDir, 'mcp-token'), token);
  await startServer(session, token);
  // Node hands its children sockets; the shell puts pipes on both sides of the proxy.
  const p = startProxy(session, { command: 'bash', args: ['-c', 'set -o pipefail; cat | "$0" | cat', probePath] });
  p.send(initialize());
  assert.equal((await p.next()).id, 0);
  p.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  const big = 'x'.repeat(4 * 1024 * 1024);
  const calls = 50;
  for (let id = 1; id <= calls; id++) {
    const word = id === 25 ? big : `word-${id}`;
    p.send({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'echo', arguments: { word } } });
  }
  const seen = new Set();
  for (let i = 0; i < calls; i++) {
    const answer = await p.next();
    const text = JSON.stringify(answer.result);
    assert.ok(text.includes(answer.id === 25 ? big : `word-${answer.id}`), `answer ${answer.id} carries its word`);
    seen.add(answer.id);
  }
  assert.equal(seen.size, calls);
  p.proxy.stdin.end();
  const { code, stderr } = await p.exited;
  assert.equal(stderr, '');
  assert.equal(code, 0);
});

test('the endpoint going away ends the proxy with status 0', async () => {
  const session = makeSession({ KT_PROXY_LAUNCH: '/nonexistent/never-started' });
  const token = randomUUID();
  writeFileSync(join(session.dataDir, 'mcp-token'), token);
  const server = await startServer(session, token);
  const p = startProxy(session);
  p.send(initialize());
  assert.equal((await p.next()).id, 0);
  server.stdin.end();  // the endpoint stops: every session ends
  const { code, stderr } = await p.exited;
  assert.equal(stderr, '');
  assert.equal(code, 0);
});

const eras = [
  {
    name: 'legacy SDK (@modelcontextprotocol/sdk)',
    client: () => new LegacyClient({ name: 'legacy-stdio-test', version: '1.0.0' }),
    transport: (params) => new LegacyStdio(params),
    call: (client, params) => client.callTool(params, undefined, { timeout: 60000 }),
  },
  {
    name: 'modern SDK (@modelcontextprotocol/client)',
    client: () => new ModernClient({ name: 'modern-stdio-test', version: '1.0.0' }),
    transport: (params) => new ModernStdio(params),
    call: (client, params) => client.callTool(params, { timeout: 60000 }),
  },
];

const binaries = [{ label: 'proxy probe', command: probePath, args: [] }];
if (desktopBin && existsSync(desktopBin)) binaries.push({ label: 'kinetrope-desktop', command: desktopBin, args: ['--mcp-stdio'] });

for (const era of eras) {
  for (const bin of binaries) {
    test(`${era.name} through StdioClientTransport running ${bin.label}: list and call tools`, async () => {
      const session = makeSession();
      const token = randomUUID();
      writeFileSync(join(session.dataDir, 'mcp-token'), token);
      await startServer(session, token);
      const client = era.client();
      await client.connect(era.transport({ command: bin.command, args: bin.args, env: session.env, stderr: 'pipe' }));
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name), ['echo', 'measure']);
      const echoed = await era.call(client, { name: 'echo', arguments: { era: era.name } });
      assert.match(JSON.stringify(echoed), new RegExp(era.name.split(' ')[0]));
      // An argument far above one 8,192-byte piece arrives intact.
      const blob = 'xy'.repeat(1 << 20);
      const measured = await era.call(client, { name: 'measure', arguments: { blob } });
      const digest = createHash('sha256').update(blob).digest('hex');
      assert.match(JSON.stringify(measured), new RegExp(digest));
      await client.close();
    });
  }
}

test('marker present: the disabled line and status 1, nothing started', async () => {
  const session = makeSession({ KT_PROXY_LAUNCH: serverPath });
  session.env.KT_STANDIN_LOG = session.launchLog;
  writeFileSync(join(session.dataDir, 'mcp-disabled'), '');
  const p = startProxy(session);
  const { code, stderr } = await p.exited;
  assert.equal(stderr, 'Kinetrope MCP: MCP is disabled in Kinetrope Desktop.\n');
  assert.equal(code, 1);
  assert.deepEqual(launchedPids(session), []);
});

test('every listener busy: retried without starting the app, then the busy error itself', async () => {
  const session = makeSession({ KT_PROXY_LAUNCH: serverPath, KT_PROXY_DEADLINE_MS: '600' });
  session.env.KT_STANDIN_LOG = session.launchLog;
  const token = randomUUID();
  writeFileSync(join(session.dataDir, 'mcp-token'), token);
  await startServer(session, token, '--busy');
  const p = startProxy(session);
  const { code, stderr } = await p.exited;
  assert.equal(stderr, 'Kinetrope MCP: Resource temporarily unavailable (os error 11)\n');
  assert.equal(code, 1);
  assert.deepEqual(launchedPids(session), [], 'a busy endpoint never starts the app');
});

test('no data directory: the not-found line and status 1', async () => {
  const session = makeSession();
  const env = { ...session.env };
  delete env.KINETROPE_DESKTOP_DATA_DIR;
  delete env.XDG_DATA_HOME;
  delete env.HOME;
  const p = startProxy(session, { env });
  const { code, stderr } = await p.exited;
  assert.equal(stderr, 'Kinetrope MCP: Cannot locate the desktop data directory.\n');
  assert.equal(code, 1);
});

test('no token file and no endpoint: the app is started once, makes the token, and the proxy connects', async () => {
  const session = makeSession({ KT_PROXY_LAUNCH: serverPath, KT_STANDIN_OFFER: '1', KT_PROXY_DEADLINE_MS: '10000' });
  session.env.KT_STANDIN_LOG = session.launchLog;
  const p = startProxy(session);
  p.send(initialize(5));
  const init = await p.next();
  assert.equal(init.id, 5);
  assert.ok(init.result.serverInfo);
  assert.ok(existsSync(join(session.dataDir, 'mcp-token')));
  assert.equal(launchedPids(session).length, 1);
  p.proxy.stdin.end();
  assert.equal((await p.exited).code, 0);
});

test('an app that never offers the endpoint: started once, time-out line, and it keeps running', async () => {
  const session = makeSession({ KT_PROXY_LAUNCH: serverPath, KT_PROXY_DEADLINE_MS: '1500' });
  session.env.KT_STANDIN_LOG = session.launchLog;
  // A token from an earlier run, but nobody serves it.
  writeFileSync(join(session.dataDir, 'mcp-token'), randomUUID());
  const p = startProxy(session);
  const { code, stderr } = await p.exited;
  assert.equal(stderr, 'Kinetrope MCP: Could not connect to Kinetrope Desktop.\n');
  assert.equal(code, 1);
  const pids = launchedPids(session);
  assert.equal(pids.length, 1, 'the desktop app is started exactly once');
  assert.ok(alive(pids[0]), 'the started app is left running');
});

// A token file that cannot be a token is "no token yet": the app is started
// and the run ends by its deadline with the time-out line. Once a directory
// gave a C++ library message, a FIFO blocked the proxy without end and
// /dev/zero was read without bound.
const badTokenFiles = [
  ['empty', (f) => writeFileSync(f, '')],
  ['a directory', (f) => mkdirSync(f)],
  ['a FIFO without a writer', (f) => execFileSync('mkfifo', [f])],
  ['a link to /dev/zero', (f) => symlinkSync('/dev/zero', f)],
  ['10 KB of text', (f) => writeFileSync(f, 'a'.repeat(10 * 1024))],
  ['cut short by a failed write', (f) => writeFileSync(f, randomUUID().slice(0, 10))],
];
for (const [name, make] of badTokenFiles) {
  test(`token file ${name}: started once, then the time-out line within the deadline`, async () => {
    const session = makeSession({ KT_PROXY_LAUNCH: serverPath, KT_PROXY_DEADLINE_MS: '600' });
    session.env.KT_STANDIN_LOG = session.launchLog;
    make(join(session.dataDir, 'mcp-token'));
    const p = startProxy(session);
    const guard = setTimeout(() => p.proxy.kill('SIGKILL'), 8000);
    const { code, stderr } = await p.exited;
    clearTimeout(guard);
    assert.equal(stderr, 'Kinetrope MCP: Could not connect to Kinetrope Desktop.\n');
    assert.equal(code, 1);
    assert.equal(launchedPids(session).length, 1);
  });
}

test('a marker written while the proxy waits stops it at the next attempt', async () => {
  const session = makeSession({ KT_PROXY_LAUNCH: serverPath, KT_PROXY_DEADLINE_MS: '20000' });
  session.env.KT_STANDIN_LOG = session.launchLog;
  const p = startProxy(session);
  for (let i = 0; i < 400 && launchedPids(session).length === 0; i++) await new Promise((r) => setTimeout(r, 25));
  writeFileSync(join(session.dataDir, 'mcp-disabled'), '');
  const { code, stderr } = await p.exited;
  assert.equal(stderr, 'Kinetrope MCP: MCP is disabled in Kinetrope Desktop.\n');
  assert.equal(code, 1);
  assert.equal(launchedPids(session).length, 1);
});

// Processes started for a session (the real app runs in a session of its own).
function pidsWithEnv(entry) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(entry)) found.push(Number(name));
    } catch { /* gone or not ours */ }
  }
  return found;
}

test('no desktop running: the real app starts under Xvfb, creates the token, and the proxy connects', async (t) => {
  if (!desktopBin || !existsSync(desktopBin)) {
    t.skip('kinetrope-desktop is not built');
    return;
  }
  const session = makeSession();
  cleanups.push(() => {
    for (const pid of pidsWithEnv(`XDG_RUNTIME_DIR=${session.env.XDG_RUNTIME_DIR}`)) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
    }
  });
  // Production timings: the real binary has no test settings.
  const withXvfb = fileURLToPath(new URL('../../support/with_xvfb.sh', import.meta.url));
  const p = startProxy(session, { command: withXvfb, args: [desktopBin, '--mcp-stdio'] });
  p.send(initialize(9));
  const init = await p.next();
  assert.equal(init.id, 9);
  assert.ok(init.result.serverInfo);
  assert.ok(existsSync(join(session.dataDir, 'mcp-token')));
  p.proxy.stdin.end();
  assert.equal((await p.exited).code, 0);
});
