// The sign-in through the real desktop and a stand-in browser: the opened URL
// carries the challenge, the browser's callback travels through the
// second-instance hand-over and the deep-link event, and the page gets its answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const harness = process.env.SIGN_IN_HARNESS;
const startUrl = 'https://signin.test/api/auth/google/start?next=%2F';
const opened = join(process.env.XDG_RUNTIME_DIR, 'opened.txt');

// The stand-in browser is the desktop's default handler for https.
mkdirSync(join(process.env.XDG_DATA_HOME, 'applications'), { recursive: true });
mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
writeFileSync(join(process.env.XDG_DATA_HOME, 'applications', 'standin-browser.desktop'),
  '[Desktop Entry]\nType=Application\nName=Stand-in browser\n' +
  `Exec=${join(here, 'standin_browser.sh')} %u\nMimeType=x-scheme-handler/https;\n`);
writeFileSync(join(process.env.XDG_CONFIG_HOME, 'mimeapps.list'),
  '[Default Applications]\nx-scheme-handler/https=standin-browser.desktop\n');

// Runs one sign-in; resolves with the page's answer and the URLs the browser got.
function signIn(answer, env = {}) {
  rmSync(opened, { force: true });
  return new Promise((resolve, reject) => {
    const child = spawn(harness, [], {
      env: { ...process.env, SIGN_IN_START_URL: startUrl, SIGN_IN_E2E_ANSWER: answer,
             SIGN_IN_E2E_OPENED: opened, ...env },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('error', reject);
    child.on('exit', (status) => {
      const line = out.split('\n').find((l) => l.startsWith('answer '));
      if (!line) return reject(new Error(`no answer (status ${status}): ${out}`));
      const urls = existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n') : [];
      resolve({ status, report: JSON.parse(line.slice('answer '.length)), urls });
    });
  });
}

test('a callback with a code answers the code and the verifier of the opened challenge', async () => {
  const { status, report, urls } = await signIn('code=e2e+code%2B1');
  assert.equal(status, 0);
  assert.equal(report.ok, true, JSON.stringify(report));
  assert.deepEqual(Object.keys(report.value), ['code', 'verifier']);
  assert.equal(report.value.code, 'e2e code+1');
  assert.match(report.value.verifier, /^[0-9a-f]{64}$/);
  assert.equal(urls.length, 1);
  const challenge = createHash('sha256').update(report.value.verifier).digest('hex');
  assert.equal(urls[0], `${startUrl}&desktop=1&callback=app&challenge=${challenge}`);
  // The scheme was registered for the harness on the way.
  const mimeapps = readFileSync(join(process.env.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8');
  assert.match(mimeapps, /x-scheme-handler\/com\.kinetrope\.desktop=com\.kinetrope\.desktop\.desktop/);
  assert.match(mimeapps, /x-scheme-handler\/https=standin-browser\.desktop/);
});

const failures = [
  ['a cancelled sign-in', 'error=access_denied', {}, 'Sign-in was cancelled.'],
  ['a provider without an e-mail address', 'error=email&code=abc', {},
   'The provider did not supply an email address.'],
  ['a browser that never comes back', 'none', { SIGN_IN_CALLBACK_LIMIT_MS: '1500' }, 'Sign-in timed out. Try again.'],
];

for (const [name, answer, env, sentence] of failures) {
  test(`${name} is rejected with its sentence`, async () => {
    const { status, report, urls } = await signIn(answer, env);
    assert.equal(status, 0);
    assert.deepEqual(report, { ok: false, value: sentence });
    assert.equal(urls.length, 1);
  });
}
