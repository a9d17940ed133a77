// A restart through the page's restart command, as after an update: the new
// image serves MCP over HTTP again with the same token, holds no descriptor
// of the old image, and no helper process of the old image is left behind.
// Runs inside run_in_session.sh (private session, Xvfb).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { spawnLineProcess } from '../../support/line_process.mjs';

const HARNESS = process.env.RESTART_HARNESS;
const MODULES = process.env.E2E_NODE_MODULES;
assert.ok(HARNESS && MODULES, 'RESTART_HARNESS and E2E_NODE_MODULES must be set');
const sdk = (path) => import(pathToFileURL(join(MODULES, '@modelcontextprotocol/sdk/dist/esm', path)).href);
const { Client } = await sdk('client/index.js');
const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');

async function pingOverHttp(token) {
  const client = new Client({ name: 'restart-test', version: '1' });
  const transport = new StreamableHTTPClientTransport(new URL('http://127.0.0.1:17845/mcp'), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  await client.ping();
  await client.close();
}

const children = (pid) => readdirSync(`/proc/${pid}/task`).flatMap((task) =>
  readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
const stateOf = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0];
const nameOf = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
// The sockets a process holds beyond its standard streams (which every
// process of the session shares with its parent).
function sockets(pid) {
  const out = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    if (Number(fd) <= 2) continue;
    try { out.add(readlinkSync(`/proc/${pid}/fd/${fd}`)); } catch { /* closed meanwhile */ }
  }
  return [...out].filter((d) => d.startsWith('socket:'));
}

test('after the page restarts the app, HTTP serves the same token and nothing of the old image lingers', async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'kt-restart-'));
  const app = spawnLineProcess(HARNESS, [], { ...process.env, KINETROPE_DESKTOP_DATA_DIR: dataDir });
  const pid = app.proc.pid;
  let idle;
  try {
    assert.match(await app.nextLine(), /^image 1 fds /);
    const first = await app.nextLine();
    assert.match(first, /^ready 1 /);
    const before = JSON.parse(first.slice('ready 1 '.length));
    const token = readFileSync(join(dataDir, 'mcp-token'), 'utf8');
    assert.deepEqual({ running: before.running, token: before.token, error: before.error },
      { running: true, token, error: null });
    await pingOverHttp(token);
    // A connection left open across the restart, as an agent's keep-alive one is.
    idle = connect(17845, '127.0.0.1');
    await new Promise((resolve, reject) => idle.once('connect', resolve).once('error', reject));
    idle.on('error', () => {});

    const oldSockets = new Set(sockets(pid));
    const oldHelpers = children(pid).filter((c) => nameOf(c).startsWith('WebKit'));
    assert.ok(oldHelpers.length > 0, 'the web view runs helper processes');
    process.kill(pid, 'SIGUSR2');  // the page calls plugin:process|restart

    // The new image starts with the standard streams alone.
    assert.equal(await app.nextLine(), 'image 2 fds 0,1,2');
    const second = await app.nextLine();
    assert.match(second, /^ready 2 /);
    const after = JSON.parse(second.slice('ready 2 '.length));
    assert.deepEqual({ running: after.running, token: after.token, error: after.error },
      { running: true, token, error: null });
    await pingOverHttp(token);

    const now = children(pid);
    for (const old of oldHelpers) assert.ok(!now.includes(old), `helper ${old} of the old image is still a child`);
    for (const child of now) {
      assert.notEqual(stateOf(child), 'Z', `child ${child} (${nameOf(child)}) is <defunct>`);
      const leaked = sockets(child).filter((s) => oldSockets.has(s));
      assert.deepEqual(leaked, [], `child ${child} (${nameOf(child)}) holds sockets of the old image`);
    }
    assert.deepEqual(sockets(pid).filter((s) => oldSockets.has(s)), [], 'the new image holds old sockets');

    process.kill(pid, 'SIGUSR2');  // the app exits
    assert.equal(await app.exited, 0);
  } finally {
    idle?.destroy();
    app.proc.kill('SIGKILL');
    rmSync(dataDir, { recursive: true, force: true });
  }
});
