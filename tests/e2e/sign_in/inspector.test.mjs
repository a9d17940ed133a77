// A sign-in started through the web inspector and left to wait out its bound:
// after the late answer and after WebKit's own idle clean-up that follows it,
// the app is still alive, its page still answers commands and it ends cleanly
// (under the sanitizers: nothing reported). Variants: the inspector session
// closed while the sign-in waits, a second sign-in asked meanwhile, the page
// reloaded meanwhile (the late answer then has no page), and a callback
// arriving after the bound.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdirSync, mkdtempSync, writeFileSync, readFileSync, chmodSync, watch } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as delay } from 'node:timers/promises';

const here = dirname(fileURLToPath(import.meta.url));
const harness = process.env.SIGN_IN_HARNESS;
const inspectorClient = process.env.SIGN_IN_INSPECTOR_CLIENT;
const startUrl = 'https://signin.test/api/auth/google/start?next=%2F';

// The sign-in's bound, shortened for the test. WebKit releases a script
// context of its own 10 s after its last use (a fixed time of its own, with no
// event to wait for); the bound is longer, so the late answer comes after such
// a release, as after the product's 300 s. Under 10 s, the crash this guards
// against did not show.
const callbackLimitMs = 20000;
// The crash came at WebKit's next release, about 10 s after the late answer;
// this covers that with a margin.
const afterAnswerMs = 15000;

// A private user session for one app instance: the single-instance door and the
// web view's storage are per session, so the variants run side by side.
function session() {
  const root = mkdtempSync(join(process.env.XDG_RUNTIME_DIR ?? '/tmp', 'inspector-'));
  const dirs = {};
  for (const [key, name] of [['HOME', 'home'], ['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'],
    ['XDG_CACHE_HOME', 'cache'], ['XDG_RUNTIME_DIR', 'runtime']]) {
    dirs[key] = join(root, name);
    mkdirSync(dirs[key], { recursive: true });
  }
  chmodSync(dirs.XDG_RUNTIME_DIR, 0o700);
  // The stand-in browser is the default handler for https; it never comes back.
  mkdirSync(join(dirs.XDG_DATA_HOME, 'applications'), { recursive: true });
  writeFileSync(join(dirs.XDG_DATA_HOME, 'applications', 'standin-browser.desktop'),
    '[Desktop Entry]\nType=Application\nName=Stand-in browser\n' +
    `Exec=${join(here, 'standin_browser.sh')} %u\nMimeType=x-scheme-handler/https;\n`);
  writeFileSync(join(dirs.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=standin-browser.desktop\n');
  const opened = join(root, 'opened.txt');
  return { env: { ...process.env, ...dirs, SIGN_IN_E2E_ANSWER: 'none', SIGN_IN_E2E_OPENED: opened }, opened };
}

// A child whose output lines can be waited for by pattern, in any order.
function lineProcess(program, args, env, stdin = 'ignore') {
  const child = spawn(program, args, { env, stdio: [stdin, 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; process.stderr.write(chunk); });
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of [...waiters]) w();
  });
  let ended = null;
  const exited = new Promise((resolve) => child.on('exit', (status, signal) => {
    ended = { status, signal };
    resolve(ended);
    for (const w of [...waiters]) w();
  }));
  // Resolves with the match of the count-th line (from 1) matching pattern.
  const waitFor = (pattern, count = 1) => new Promise((resolve, reject) => {
    const check = () => {
      const matches = lines.map((l) => l.match(pattern)).filter(Boolean);
      if (matches.length >= count) {
        waiters.splice(waiters.indexOf(check), 1);
        resolve(matches[count - 1]);
      } else if (ended) {
        waiters.splice(waiters.indexOf(check), 1);
        reject(new Error(`${program} ended (${JSON.stringify(ended)}) before ${pattern}:\n` +
          `${lines.join('\n')}\n${stderr}`));
      }
    };
    waiters.push(check);
    check();
  });
  return { child, waitFor, exited, ended: () => ended, stderr: () => stderr, lines };
}

let nextPort = 9310;

// One app instance driven through the inspector.
async function startApp() {
  const { env, opened } = session();
  const port = String(nextPort++);
  const app = lineProcess(harness, [], {
    ...env, SIGN_IN_START_URL: startUrl, SIGN_IN_DEBUG_PORT: port,
    SIGN_IN_CALLBACK_LIMIT_MS: String(callbackLimitMs), SIGN_IN_HARNESS_BOUND_S: '150',
    // A JS value used after its context went away shows within the run: the
    // engine collects every 20 ms, and a GLib critical ends the app.
    JSC_collectContinuously: '1', JSC_collectContinuouslyPeriodMS: '20', G_DEBUG: 'fatal-criticals',
  });
  await app.waitFor(/^ready$/);
  const inspector = () => {
    const client = lineProcess(inspectorClient, [port], env, 'pipe');
    let line = 0;
    // Evaluates expression in the page; resolves with its settled reply.
    client.evaluate = async (expression) => {
      const n = ++line;
      client.child.stdin.write(`${expression}\n`);
      const [, text] = await client.waitFor(new RegExp(`^settled ${n} (.*)$`));
      return JSON.parse(text);
    };
    client.start = (expression) => {
      const n = ++line;
      client.child.stdin.write(`${expression}\n`);
      return n;
    };
    client.settled = async (n) => JSON.parse((await client.waitFor(new RegExp(`^settled ${n} (.*)$`)))[1]);
    client.close = async () => { client.child.stdin.end(); await client.exited; };
    return client;
  };
  return { app, env, opened, inspector };
}

const timedOut = { ok: false, value: 'Sign-in timed out. Try again.' };
const valueOf = (reply) => reply.result?.result?.value;

// Waits out WebKit's idle clean-up after the late answer, then checks that the
// page still answers and that the app ends by itself with no report.
async function stillAnswersAndEndsCleanly({ app, inspector }) {
  await delay(afterAnswerMs);
  assert.equal(app.ended(), null, `the app ended:\n${app.lines.join('\n')}`);
  const client = inspector();
  await client.waitFor(/^attached$/);
  assert.equal(valueOf(await client.evaluate('ping()')), 'pong');
  client.start('quit()');
  const end = await app.exited;
  await client.exited;
  assert.deepEqual(end, { status: 0, signal: null }, app.stderr());
  assert.doesNotMatch(app.stderr(), /AddressSanitizer|LeakSanitizer|runtime error:|CRITICAL/);
}

describe('a sign-in started through the inspector outlives its bound', { concurrency: true }, () => {
  it('answers the waiting console, then the app lives on', async () => {
    const run = await startApp();
    const client = run.inspector();
    await client.waitFor(/^attached$/);
    const signIn = client.start('startSignIn()');
    await run.app.waitFor(/^sign-in answered /);
    assert.deepEqual(valueOf(await client.settled(signIn)), timedOut);
    const [, report] = await run.app.waitFor(/^answer (.*)$/);
    assert.deepEqual(JSON.parse(report), timedOut);
    await client.close();
    await stillAnswersAndEndsCleanly(run);
  });

  it('survives the inspector closing and a second sign-in and a late callback while it waits', async () => {
    const run = await startApp();
    const first = run.inspector();
    await first.waitFor(/^attached$/);
    first.start('startSignIn()');
    // The browser was opened: the sign-in is waiting. The session closes under it.
    await waitForOpened(run.opened);
    await first.close();

    const second = run.inspector();
    await second.waitFor(/^attached$/);
    assert.deepEqual(valueOf(await second.evaluate('startSignIn()')),
      { ok: false, value: 'Sign-in is already in progress.' });
    const [, answered] = await run.app.waitFor(/^sign-in answered (.*)$/, 2);
    assert.deepEqual(JSON.parse(answered), timedOut);
    // The first page promise still got its answer, though nobody looks at it.
    assert.deepEqual(JSON.parse((await run.app.waitFor(/^answer (.*)$/, 2))[1]), timedOut);

    // A callback for that sign-in after its bound: handed over, then nothing.
    const challenge = readFileSync(run.opened, 'utf8').match(/challenge=([0-9a-f]{64})/)[1];
    const late = spawn(harness, [`com.kinetrope.desktop:/auth/callback?state=${challenge}&code=late`],
      { env: run.env, stdio: 'inherit' });
    assert.equal(await new Promise((resolve) => late.on('exit', resolve)), 0);
    await second.close();
    await stillAnswersAndEndsCleanly(run);
    assert.equal(run.app.lines.filter((l) => l.startsWith('sign-in answered ')).length, 2);
  });

  it('survives the page reloading while the sign-in waits', async () => {
    const run = await startApp();
    const client = run.inspector();
    await client.waitFor(/^attached$/);
    client.start('startSignIn()');
    await waitForOpened(run.opened);
    client.start('location.reload()');
    await run.app.waitFor(/^ready$/, 2);
    // The late answer goes to a page that is gone.
    const [, answered] = await run.app.waitFor(/^sign-in answered (.*)$/);
    assert.deepEqual(JSON.parse(answered), timedOut);
    await client.close();
    await stillAnswersAndEndsCleanly(run);
  });
});

// The stand-in browser notes the URL it was opened with; from then on the
// sign-in waits for its callback.
function waitForOpened(path) {
  return new Promise((resolve) => {
    const check = () => {
      let text = '';
      try { text = readFileSync(path, 'utf8'); } catch { /* not written yet */ }
      if (!text.includes('\n')) return false;
      watcher.close();
      resolve();
      return true;
    };
    const watcher = watch(dirname(path), check);
    check();
  });
}
