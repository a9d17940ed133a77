// The official MCP conformance suite, every server scenario, against the
// loopback endpoint (the real router, gate, transport and handler) through the
// test-only front. Each scenario runs at the wire of its revision: the
// 2025-11-25 set (initialize handshake) and the 2026-07-28 set (stateless),
// then any server scenario neither set holds. A scenario passes when none of
// its checks fails; those in expected.mjs must fail exactly the listed checks
// with the listed reason.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { startFront } from './front.mjs';
import { EXPECTED_FAILURES } from './expected.mjs';

const serverPath = process.env.MCP_CONFORMANCE_SERVER;
assert.ok(serverPath, 'MCP_CONFORMANCE_SERVER must name the conformance test server');
const cli = fileURLToPath(new URL('./node_modules/@modelcontextprotocol/conformance/dist/index.js', import.meta.url));

const TOKEN = randomUUID();
const PORT = 17845;
// The suite's own per-scenario limit is 30 s; one whole run gets this.
const RUN_LIMIT_MS = 120_000;

let server;
let front;
const workDir = mkdtempSync(join(tmpdir(), 'kt-conformance-'));
const ran = new Set();

before(async () => {
  // The server serves until its standard input closes.
  server = spawn(serverPath, ['--token', TOKEN], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => server.once('exit', (code) => resolve(`exited ${code}`)));
  const lines = createInterface({ input: server.stdout });
  const first = new Promise((resolve) => lines.once('line', resolve));
  assert.equal(await Promise.race([first, exited]), `READY ${PORT}`);
  server.exited = exited;
  front = await startFront({ upstreamPort: PORT, token: TOKEN });
});

after(async () => {
  await front?.close();
  server?.stdin.end();
  await server?.exited;
  rmSync(workDir, { recursive: true, force: true });
});

// Runs the suite's CLI to its end; answers its output.
function conformance(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [cli, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const limit = setTimeout(() => child.kill('SIGKILL'), RUN_LIMIT_MS);
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(limit);
      if (signal) reject(new Error(`conformance ${args.join(' ')} ended by ${signal}:\n${output}`));
      else resolve(output);
    });
  });
}

// scenario name -> its checks, from one run's output folder
function results(dir) {
  const out = new Map();
  for (const entry of readdirSync(dir)) {
    const match = /^server-(.+)-\d{4}-\d{2}-\d{2}T[\d-]+Z$/.exec(entry);
    assert.ok(match, `unexpected result folder ${entry}`);
    out.set(match[1], JSON.parse(readFileSync(join(dir, entry, 'checks.json'), 'utf8')));
  }
  return out;
}

function judge(scenario, checks) {
  const failing = checks.filter((c) => c.status === 'FAILURE');
  const expected = EXPECTED_FAILURES.get(scenario);
  if (!expected) {
    assert.deepEqual(failing.map((c) => `${c.id}: ${c.errorMessage}`), [], `${scenario} must pass`);
    return;
  }
  assert.deepEqual([...new Set(failing.map((c) => c.id))].sort(), Object.keys(expected.checks).sort(),
    `${scenario} must fail exactly the checks its rule (${expected.rule}) decides`);
  for (const c of failing) {
    assert.match(c.errorMessage ?? '', expected.checks[c.id], `${scenario} / ${c.id} must fail for its rule (${expected.rule})`);
  }
}

async function runAndJudge(t, name, args) {
  const dir = join(workDir, name);
  const output = await conformance(['server', '--url', front.url, '-o', dir, ...args]);
  const found = results(dir);
  assert.ok(found.size > 0, `no scenario ran:\n${output}`);
  for (const [scenario, checks] of found) {
    ran.add(scenario);
    await t.test(scenario, () => judge(scenario, checks));
  }
}

test('the scenarios the 2025-11-25 revision requires, at its wire', async (t) => {
  await runAndJudge(t, 'legacy', ['--requirements', '2025-11-25']);
});

test('the scenarios the 2026-07-28 revision requires, at its wire', async (t) => {
  await runAndJudge(t, 'modern', ['--requirements', '2026-07-28']);
});

test('every other server scenario of the suite', async (t) => {
  const listing = await conformance(['list', '--server']);
  const all = [...listing.matchAll(/^\s+- (\S+)/gm)].map((m) => m[1]);
  assert.ok(all.length > 0, `no server scenario listed:\n${listing}`);
  const rest = all.filter((s) => !ran.has(s));
  for (const scenario of rest) {
    await runAndJudge(t, `single-${scenario}`, ['--scenario', scenario]);
  }
  for (const scenario of all) assert.ok(ran.has(scenario), `${scenario} never ran`);
  for (const scenario of EXPECTED_FAILURES.keys()) {
    assert.ok(all.includes(scenario), `expected.mjs lists ${scenario}, which the suite no longer has`);
  }
});

// The one check the gate decides: the suite's "valid" request is refused for
// its Origin header alone, since the same request without it is admitted.
test('the refused localhost request is admitted without its Origin header', async () => {
  const initialize = (origin) => fetch(front.url, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
      ...(origin ? { Origin: origin } : {}),
    },
    body: JSON.stringify({
      jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'origin-probe', version: '1' } },
    }),
  });
  const refused = await initialize(`http://localhost:${front.port}`);
  assert.equal(refused.status, 403);
  assert.equal(await refused.text(), '');
  const admitted = await initialize(null);
  assert.equal(admitted.status, 200);
  assert.equal((await admitted.json()).result.serverInfo.name, 'kinetrope-desktop');
});
