// Hand-over between real processes: a first start owns the session and prints
// what it receives; later starts hand over their command line and end with 0.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnLineProcess } from '../../support/line_process.mjs';

const PROBE = process.env.SI_PROBE;
assert.ok(PROBE, 'SI_PROBE must name the probe executable');

function session() {
  const dir = mkdtempSync(join(tmpdir(), 'kt-si-'));
  chmodSync(dir, 0o700);
  return dir;
}

function startFirst(runtime, extraEnv = {}) {
  return spawnLineProcess(PROBE, [], { ...process.env, SI_PROBE_RUNTIME: runtime, ...extraEnv });
}

function startSecond(runtime, args, extraEnv = {}) {
  const r = spawnSync(PROBE, args, {
    env: { ...process.env, SI_PROBE_RUNTIME: runtime, ...extraEnv },
    cwd: tmpdir(),
    encoding: 'utf8',
    timeout: 30000,
  });
  return { status: r.status, out: r.stdout.trim() };
}

async function withFirst(extraEnv, body) {
  const runtime = session();
  const first = startFirst(runtime, extraEnv);
  try {
    assert.equal(await first.nextLine(), 'first');
    await body(runtime, first);
    const quit = startSecond(runtime, ['--probe-quit']);
    assert.deepEqual(quit, { status: 0, out: 'second delivered' });
    assert.equal(JSON.parse(await first.nextLine()).args[1], '--probe-quit');
    assert.equal(await first.nextLine(), 'quit');
    assert.equal(await first.exited, 0);
  } finally {
    first.proc.kill();
    rmSync(runtime, { recursive: true, force: true });
  }
}

const CALLBACK = 'com.kinetrope.desktop:/auth/callback?state=abc&code=xyz';

test('second starts hand over their command line; only a lone link of our scheme is an event', async () => {
  await withFirst({}, async (runtime, first) => {
    const cases = [
      { args: [], event: null },
      { args: [CALLBACK], event: [CALLBACK] },
      { args: ['COM.KINETROPE.DESKTOP:/auth/callback?code=1'], event: ['COM.KINETROPE.DESKTOP:/auth/callback?code=1'] },
      { args: ['https://example.com/auth/callback'], event: null },
      { args: [CALLBACK, 'extra'], event: null },
      { args: ['not a url'], event: null },
      { args: ['with space', 'pipe|and\ttab', ''], event: null },
    ];
    for (const c of cases) {
      const second = startSecond(runtime, c.args);
      assert.deepEqual(second, { status: 0, out: 'second delivered' }, JSON.stringify(c.args));
      const got = JSON.parse(await first.nextLine());
      assert.equal(got.cwd, tmpdir());
      assert.equal(got.args[0], PROBE);
      assert.deepEqual(got.args.slice(1), c.args);
      assert.deepEqual(got.event, c.event, JSON.stringify(c.args));
    }
  });
});

test('a first instance busy past the limit: the second ends with 0 and its command line is lost', async () => {
  await withFirst({ SI_PROBE_BUSY_MS: '3000' }, async (runtime, first) => {
    assert.equal(await first.nextLine(), 'busy');
    const second = startSecond(runtime, [CALLBACK], { SI_PROBE_TIMEOUT_MS: '500' });
    assert.deepEqual(second, { status: 0, out: 'second timed out' });
    assert.equal(await first.nextLine(), 'awake');
    // The next line must be the quit hand-over of withFirst, not the lost one.
  });
});

// A stopped first instance never accepts: once its backlog was full, every
// further second start blocked in connect() without end.
test('a stopped first instance: 24 second starts at once all end with 0 by their limit', async () => {
  const runtime = session();
  const first = startFirst(runtime);
  try {
    assert.equal(await first.nextLine(), 'first');
    process.kill(first.proc.pid, 'SIGSTOP');
    const ends = Array.from({ length: 24 }, () => new Promise((resolve) => {
      const second = spawn(PROBE, [CALLBACK], {
        env: { ...process.env, SI_PROBE_RUNTIME: runtime, SI_PROBE_TIMEOUT_MS: '1500' },
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      let out = '';
      second.stdout.on('data', (d) => { out += d; });
      const guard = setTimeout(() => second.kill('SIGKILL'), 20000);
      second.on('exit', (code) => { clearTimeout(guard); resolve({ code, out: out.trim() }); });
    }));
    for (const end of await Promise.all(ends)) assert.deepEqual(end, { code: 0, out: 'second timed out' });
  } finally {
    process.kill(first.proc.pid, 'SIGCONT');
    first.proc.kill();
    rmSync(runtime, { recursive: true, force: true });
  }
});

test('lock held but no receiver: the second gives up after its tries and ends with 0', () => {
  const runtime = session();
  try {
    const holder = spawn('flock', [join(runtime, 'com.kinetrope.desktop-sim'), 'sleep', '30'],
      { stdio: 'ignore' });
    try {
      // Wait until the holder owns the lock.
      for (let i = 0; i < 200; i++) {
        const probe = spawnSync('flock', ['-n', join(runtime, 'com.kinetrope.desktop-sim'), 'true']);
        if (probe.status !== 0) break;
        spawnSync('sleep', ['0.02']);
      }
      const second = startSecond(runtime, [CALLBACK]);
      assert.deepEqual(second, { status: 0, out: 'second receiver not found' });
    } finally {
      holder.kill();
    }
  } finally {
    rmSync(runtime, { recursive: true, force: true });
  }
});

test('a stale socket left by a killed instance does not stop the next first start', async () => {
  const runtime = session();
  try {
    const killed = startFirst(runtime);
    assert.equal(await killed.nextLine(), 'first');
    killed.proc.kill('SIGKILL');
    await killed.exited;
    const first = startFirst(runtime);
    try {
      assert.equal(await first.nextLine(), 'first');
      assert.deepEqual(startSecond(runtime, ['--probe-quit']), { status: 0, out: 'second delivered' });
      assert.equal(JSON.parse(await first.nextLine()).args[1], '--probe-quit');
      assert.equal(await first.exited, 0);
    } finally {
      first.proc.kill();
    }
  } finally {
    rmSync(runtime, { recursive: true, force: true });
  }
});
