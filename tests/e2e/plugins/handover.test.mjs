// The real plug-ins in a real app: second starts hand over and end with 0, the
// running instance turns a lone callback URL into one event and brings its
// window forward. Runs inside run_in_session.sh (private session, Xvfb).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { spawnLineProcess } from '../../support/line_process.mjs';
import { copyFileSync, mkdtempSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const HARNESS = process.env.HANDOVER_HARNESS;
assert.ok(HARNESS);

function startFirst(args = [], program = HARNESS, env = process.env) {
  return spawnLineProcess(program, args, env);
}

function second(args) {
  const r = spawnSync(HARNESS, args, { encoding: 'utf8', timeout: 30000 });
  return { status: r.status, out: r.stdout };
}

const CALLBACK = 'com.kinetrope.desktop:/auth/callback?state=0123&code=abc';
const QUIT = 'com.kinetrope.desktop:/quit';

test('hand-over through the real plug-ins and on_second_instance', async () => {
  const first = startFirst([CALLBACK]);
  try {
    // Started by a link: it is the current one, without an event.
    assert.equal(await first.nextLine(), `ready ${JSON.stringify([CALLBACK])}`);

    // No argument, another scheme, two arguments: handed over, no event.
    for (const args of [[], ['https://kinetrope.app/auth/callback?code=1'], [CALLBACK, 'more']]) {
      assert.deepEqual(second(args), { status: 0, out: '' }, JSON.stringify(args));
    }
    // A lone callback URL: exactly one event with a one-element array.
    const link = CALLBACK.replace('abc', 'def');
    assert.deepEqual(second([link]), { status: 0, out: '' });
    const lines = [await first.nextLine(), await first.nextLine(), await first.nextLine()].sort();
    assert.deepEqual(lines, [`event ${JSON.stringify([link])}`, `link ${JSON.stringify([link])}`, `once ${link}`].sort());

    // The self-unregistering handler is gone; the others still hear the next link.
    const RESTART = 'com.kinetrope.desktop:/restart';
    assert.deepEqual(second([RESTART]), { status: 0, out: '' });
    const restart = [await first.nextLine(), await first.nextLine(), await first.nextLine()].sort();
    assert.deepEqual(restart, [`event ${JSON.stringify([RESTART])}`, `link ${JSON.stringify([RESTART])}`, 'restarting'].sort());

    // The same process image starts again with its arguments and owns the session anew.
    assert.equal(await first.nextLine(), `ready ${JSON.stringify([CALLBACK])}`);
    assert.deepEqual(second([QUIT]), { status: 0, out: '' });
    const last = [await first.nextLine(), await first.nextLine(), await first.nextLine()].sort();
    assert.deepEqual(last, [`event ${JSON.stringify([QUIT])}`, `link ${JSON.stringify([QUIT])}`, `once ${QUIT}`].sort());
    assert.equal(await first.exited, 0);
  } finally {
    first.proc.kill();
  }
});

test('a restart after an update runs the new executable, not the old image', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kt-restart-'));
  const program = join(dir, 'kinetrope-desktop');
  copyFileSync(HARNESS, program);
  chmodSync(program, 0o755);
  const update = join(dir, 'update');
  writeFileSync(update, '#!/bin/sh\necho "ready new version $#"\n');
  const first = startFirst([], program, { ...process.env, HARNESS_UPDATE_SOURCE: update });
  try {
    assert.equal(await first.nextLine(), 'ready null');
    assert.deepEqual(second(['com.kinetrope.desktop:/update-and-restart']), { status: 0, out: '' });
    const lines = [await first.nextLine()];
    while (!lines.at(-1).startsWith('ready')) lines.push(await first.nextLine());
    assert.ok(lines.includes('installed'), lines.join('\n'));
    assert.ok(lines.includes('restarting'), lines.join('\n'));
    assert.equal(lines.at(-1), 'ready new version 0');
    assert.equal(await first.exited, 0);
  } finally {
    first.proc.kill();
    rmSync(dir, { recursive: true, force: true });
  }
});
