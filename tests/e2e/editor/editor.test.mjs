// The real app with its real page, end to end: sign in through a stand-in
// browser and a stand-in web service at the page's own origin, let the page
// register the editor, then drive it with the official MCP clients of both
// eras over HTTP and through `kinetrope-desktop --mcp-stdio`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Client as LegacyClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport as LegacyHttp } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { StdioClientTransport as LegacyStdio } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as ModernClient, StreamableHTTPClientTransport as ModernHttp } from '@modelcontextprotocol/client';
import { StdioClientTransport as ModernStdio } from '@modelcontextprotocol/client/stdio';
import { startStandinService } from './standin_service.mjs';
import { imageSize } from './image_size.mjs';

const run = promisify(execFile);
const app = process.env.KINETROPE_DESKTOP;
const dataDir = process.env.KINETROPE_DESKTOP_DATA_DIR;
const artifactDir = process.env.E2E_ARTIFACT_DIR;
const MCP_URL = 'http://127.0.0.1:17845/mcp';
const openedUrls = join(process.env.XDG_RUNTIME_DIR, 'opened-urls.txt');
// Calls queued at the page ahead of the one the agent cancels: enough that
// the cancel arrives long before the call's turn, few enough that all of them
// finish well inside the page's 25 s bound on a slow (sanitizer, loaded) run.
const CAPTURES_AHEAD = 12;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` until it answers something truthy; every wait here is bounded.
async function until(check, what, { tries = 240, every = 250 } = {}) {
  let last;
  for (let i = 0; i < tries; i++) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await sleep(every);
  }
  assert.fail(`gave up waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

let service;
let desktop;
let desktopLog = '';
let registered = false;

async function screenshot(path) {
  // The window sits at the top left of the screen at its configured size.
  await run('import', ['-window', 'root', '-crop', '1440x900+0+0', '+repage', path], { timeout: 20000 });
}

async function mainWindow() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', 'Kinetrope'], { timeout: 5000 });
  return stdout.trim().split('\n').filter(Boolean)[0];
}

before(async () => {
  assert.ok(app && existsSync(app), 'KINETROPE_DESKTOP must name the built app');
  mkdirSync(artifactDir, { recursive: true });

  // The stand-in browser is the session's default https handler.
  mkdirSync(join(process.env.XDG_DATA_HOME, 'applications'), { recursive: true });
  mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(process.env.XDG_DATA_HOME, 'applications', 'standin-browser.desktop'),
    '[Desktop Entry]\nType=Application\nName=Stand-in browser\n' +
    `Exec=${process.env.E2E_STANDIN_BROWSER} %u\nMimeType=x-scheme-handler/https;\n`);
  writeFileSync(join(process.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=standin-browser.desktop\n');

  service = await startStandinService({
    cert: readFileSync(process.env.E2E_SERVER_CERT),
    key: readFileSync(process.env.E2E_SERVER_KEY),
  });

  desktop = spawn(app, [], {
    env: { ...process.env, E2E_OPENED_URLS: openedUrls },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const keep = (chunk) => { desktopLog = (desktopLog + chunk).slice(-20000); };
  desktop.stdout.on('data', keep);
  desktop.stderr.on('data', keep);
});

after(async () => {
  await screenshot(join(artifactDir, 'editor-at-end.png')).catch(() => {});
  if (desktop && desktop.exitCode === null) {
    desktop.kill('SIGTERM');
    await Promise.race([new Promise((r) => desktop.once('exit', r)), sleep(5000)]);
    if (desktop.exitCode === null && desktop.signalCode === null) desktop.kill('SIGKILL');
  }
  await service?.close();
  if (process.exitCode) console.log(`--- app output (tail) ---\n${desktopLog}`);
});

// The sign-in screen's "Continue with Google" button, in window coordinates
// (the card is centred in the 1440 x 900 window).
const GOOGLE_BUTTON = { x: 720, y: 538 };

test('sign in through the browser and let the page register the editor', async () => {
  const win = await until(mainWindow, 'the main window');
  await screenshot(join(artifactDir, 'editor-signin.png'));

  // Click until the stand-in browser has been opened (the page may still be loading).
  await until(async () => {
    if (service.issued.length > 0) return true;
    await run('xdotool', ['mousemove', '--window', win, String(GOOGLE_BUTTON.x), String(GOOGLE_BUTTON.y),
      'click', '1'], { timeout: 5000 });
    await sleep(1500);
    return service.issued.length > 0;
  }, 'the sign-in button to open the browser', { tries: 20, every: 500 });

  const opened = readFileSync(openedUrls, 'utf8').trim().split('\n');
  assert.equal(opened.length, 1);
  assert.match(opened[0], /^https:\/\/kinetrope\.app\/api\/auth\/google\/start\?.*&desktop=1&callback=app&challenge=[0-9a-f]{64}$/);

  // The page trades the code and its verifier for a session.
  const handoff = await until(() => service.handoffs.find((h) => h.ok), 'the page\'s hand-off', { tries: 120 });
  assert.equal(handoff.origin, 'kinetrope://localhost');
  // The app registered its URL scheme on the way.
  assert.match(readFileSync(join(process.env.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8'),
    /x-scheme-handler\/com\.kinetrope\.desktop=/);

  const token = await until(() => existsSync(join(dataDir, 'mcp-token')) && readFileSync(join(dataDir, 'mcp-token'), 'utf8').trim(),
    'the MCP token file');
  // The signed-in page registers the editor: tools/list answers its tools.
  const tools = await until(async () => {
    const client = new LegacyClient({ name: 'e2e-probe', version: '1.0.0' });
    await client.connect(new LegacyHttp(new URL(MCP_URL), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
    try {
      const listed = (await client.listTools()).tools;
      return listed.some((t) => t.name === 'new_animation') && listed;
    } finally {
      await client.close();
    }
  }, 'the editor\'s tools', { tries: 120, every: 500 });
  assert.ok(tools.length > 60, `only ${tools.length} tools`);
  registered = true;
});

function token() {
  return readFileSync(join(dataDir, 'mcp-token'), 'utf8').trim();
}

const stdioEnv = () => ({ ...process.env });
const clients = [
  {
    name: 'legacy SDK over HTTP',
    connect: async () => {
      const client = new LegacyClient({ name: 'e2e-legacy-http', version: '1.0.0' });
      await client.connect(new LegacyHttp(new URL(MCP_URL), { requestInit: { headers: { Authorization: `Bearer ${token()}` } } }));
      return client;
    },
    call: (client, params, signal) => client.callTool(params, undefined, { signal, timeout: 60000 }),
  },
  {
    name: 'modern SDK over HTTP',
    connect: async () => {
      const client = new ModernClient({ name: 'e2e-modern-http', version: '1.0.0' },
        { versionNegotiation: { mode: { pin: '2026-07-28' } } });
      await client.connect(new ModernHttp(new URL(MCP_URL), { requestInit: { headers: { Authorization: `Bearer ${token()}` } } }));
      return client;
    },
    call: (client, params, signal) => client.callTool(params, { signal, timeout: 60000 }),
  },
  {
    name: 'legacy SDK through --mcp-stdio',
    connect: async () => {
      const client = new LegacyClient({ name: 'e2e-legacy-stdio', version: '1.0.0' });
      await client.connect(new LegacyStdio({ command: app, args: ['--mcp-stdio'], env: stdioEnv(), stderr: 'inherit' }));
      return client;
    },
    call: (client, params, signal) => client.callTool(params, undefined, { signal, timeout: 60000 }),
  },
  {
    name: 'modern SDK through --mcp-stdio',
    connect: async () => {
      const client = new ModernClient({ name: 'e2e-modern-stdio', version: '1.0.0' });
      await client.connect(new ModernStdio({ command: app, args: ['--mcp-stdio'], env: stdioEnv(), stderr: 'inherit' }));
      return client;
    },
    call: (client, params, signal) => client.callTool(params, { signal, timeout: 60000 }),
  },
];

// A tool's answer: its structured content, or the JSON of its first text item.
function data(result) {
  assert.notEqual(result.isError, true, JSON.stringify(result).slice(0, 500));
  if (result.structuredContent) return result.structuredContent;
  const text = result.content.find((item) => item.type === 'text');
  return JSON.parse(text.text);
}

for (const [index, era] of clients.entries()) {
  test(`${era.name}: list, new animation, state, preview, undo, cancel`, async (t) => {
    if (!registered) return t.skip('the editor never registered');
    const client = await era.connect();
    t.after(() => client.close());
    const call = (name, args = {}, signal) => era.call(client, { name, arguments: args }, signal);

    const names = (await client.listTools()).tools.map((tool) => tool.name);
    for (const expected of ['get_editor_state', 'new_animation', 'add_shape_layer', 'preview', 'edit_history', 'list_projects']) {
      assert.ok(names.includes(expected), `${expected} missing from ${names.join(', ')}`);
    }

    const projectName = `E2E ${era.name}`;
    const created = data(await call('new_animation', { name: projectName, width: 1280, height: 720, background: '#101820' }));
    assert.equal(created.project.name, projectName);
    data(await call('add_shape_layer', { shape: 'ellipse', name: 'Sun', size: [360, 360], fill: '#FFB000' }));
    data(await call('add_shape_layer', { shape: 'star', name: 'Spark', position: [980, 200], size: [160, 160], fill: '#FF4F6D' }));

    const state = data(await call('get_editor_state'));
    assert.equal(state.project.name, projectName);
    assert.equal(state.animation.width, 1280);
    assert.deepEqual(state.layers.map((layer) => layer.name), ['Spark', 'Sun']);
    assert.equal(state.history.canUndo, true);

    const preview = await call('preview', { action: 'capture', frame: 0 });
    const images = preview.content.filter((item) => item.type === 'image');
    assert.equal(images.length, 1);
    assert.ok(['image/png', 'image/jpeg'].includes(images[0].mimeType), images[0].mimeType);
    const size = imageSize(Buffer.from(images[0].data, 'base64'), images[0].mimeType);
    assert.ok(Math.max(size.width, size.height) <= 512, JSON.stringify(size));
    assert.ok(size.width > 0 && size.height > 0);
    // A 16:9 animation gives a 16:9 picture.
    assert.ok(Math.abs(size.width / size.height - 16 / 9) < 0.02, JSON.stringify(size));

    const undone = data(await call('edit_history', { action: 'undo' }));
    assert.equal(undone.moved, 1);
    assert.deepEqual(undone.layers.map((layer) => layer.name), ['Sun']);
    assert.equal(undone.canRedo, true);

    if (index === clients.length - 1) {
      // The signed-in editor with this client's animation open; the stage
      // gets a moment to draw the undo first.
      await sleep(1000);
      await screenshot(join(artifactDir, 'editor.png'));
    }

    // A cancelled call: the page runs calls one at a time, so a call queued
    // behind many captures is still waiting when the agent cancels it. The
    // page drops a cancelled call unrun and never answers it, so the project it
    // would have made never exists, and later calls still work.
    const doomedName = `Cancelled ${index}`;
    // The bridge forwards concurrent calls in no fixed order, so the captures
    // are counted as they answer, whichever they are: the cancelled call is
    // sent once one has answered (all the others are at the page by then) and
    // cancelled once two more have, so several are still queued ahead of it.
    let answeredAhead = 0;
    const waiters = [];
    const answered = (n) => new Promise((resolve) => {
      if (answeredAhead >= n) resolve();
      else waiters.push({ n, resolve });
    });
    const ahead = Array.from({ length: CAPTURES_AHEAD }, (_, frame) =>
      call('preview', { action: 'capture', frame }).then((r) => {
        answeredAhead++;
        for (const w of waiters.filter((w) => answeredAhead >= w.n)) w.resolve();
        return r;
      }));
    await answered(1);
    const abort = new AbortController();
    const doomed = call('new_animation', { name: doomedName }, abort.signal);
    doomed.catch(() => {});
    await answered(3);
    abort.abort();
    const answeredAtCancel = answeredAhead;
    await assert.rejects(doomed);
    for (const captured of await Promise.all(ahead)) assert.notEqual(captured.isError, true);
    t.diagnostic(`captures answered when the cancel was sent: ${answeredAtCancel} of ${CAPTURES_AHEAD}`);
    const after = data(await call('get_editor_state'));
    assert.equal(after.project.name, projectName);
    const { projects } = data(await call('list_projects'));
    assert.ok(projects.some((p) => p.name === projectName));
    assert.ok(!projects.some((p) => p.name === doomedName), `the cancelled call ran: ${JSON.stringify(projects)}`);

    if (index === clients.length - 1) {
      // No cancelled call of any client ran late either.
      const all = data(await call('list_projects')).projects.map((p) => p.name);
      assert.deepEqual(all.filter((name) => name.startsWith('Cancelled')), []);
      assert.equal(all.length, clients.length);
    }
  });
}

test('modern SDK over HTTP: save the open project to the cloud twice, list it, switch the pen', async (t) => {
  if (!registered) return t.skip('the editor never registered');
  const era = clients[1];
  const client = await era.connect();
  t.after(() => client.close());
  const call = (name, args = {}) => era.call(client, { name, arguments: args });

  const names = (await client.listTools()).tools.map((tool) => tool.name);
  for (const expected of ['list_cloud_projects', 'save_project_to_cloud', 'set_pen_tool']) {
    assert.ok(names.includes(expected), `${expected} missing from ${names.join(', ')}`);
  }

  const projectName = 'E2E cloud';
  data(await call('new_animation', { name: projectName, width: 640, height: 360 }));
  data(await call('add_shape_layer', { shape: 'rectangle', name: 'Card', size: [200, 120], fill: '#3366FF' }));
  const before = data(await call('get_editor_state'));
  assert.equal(before.project.name, projectName);

  // The first save makes the cloud project; the second updates that same one.
  const first = data(await call('save_project_to_cloud'));
  assert.equal(first.created, true);
  assert.equal(first.cloudProject.name, projectName);
  const second = data(await call('save_project_to_cloud'));
  assert.equal(second.created, false);
  assert.equal(second.cloudProject.id, first.cloudProject.id);

  const listed = data(await call('list_cloud_projects'));
  assert.equal(listed.projects.length, 1, JSON.stringify(listed));
  assert.equal(listed.projects[0].name, projectName);
  assert.equal(listed.projects[0].id, first.cloudProject.id);
  assert.equal(listed.openProjectCloudId, first.cloudProject.id);

  // The page sent them from its own origin with the token the service issued,
  // and the service holds the open animation.
  const sent = service.cloudRequests.map((r) => `${r.method} ${r.url}`);
  assert.deepEqual(sent, [
    `PUT /api/projects/${encodeURIComponent(first.cloudProject.id)}`,
    `PUT /api/projects/${encodeURIComponent(first.cloudProject.id)}`,
    'GET /api/projects',
  ]);
  assert.ok(service.cloudRequests.every((r) => r.authorized && r.origin === 'kinetrope://localhost'), JSON.stringify(service.cloudRequests));
  const stored = service.cloudProjects.get(first.cloudProject.id);
  assert.deepEqual(stored.animation.layers.map((layer) => layer.nm), ['Card']);
  assert.equal(stored.animation.w, 640);

  const on = data(await call('set_pen_tool', { enabled: true, stroke: '#FF3366', strokeWidth: 6 }));
  assert.deepEqual(on, { mode: 'pen', penStyle: { fill: null, stroke: '#FF3366', strokeWidth: 6 } });
  assert.equal(data(await call('get_editor_state')).tool.mode, 'pen');
  await sleep(500);
  await screenshot(join(artifactDir, 'editor-pen.png'));
  const off = data(await call('set_pen_tool', { enabled: false }));
  assert.equal(off.mode, 'select');

  // Saving and switching tools are no edits: the document and its history are as they were.
  const after = data(await call('get_editor_state'));
  assert.equal(after.tool.mode, 'select');
  assert.deepEqual(after.history, before.history);
  assert.deepEqual(after.layers, before.layers);
});

// Drags `files` from a small X drag source beside the window onto the middle
// of the window, as from a file manager; answers once the source saw the drag
// end and whether it was accepted.
async function dragOnto(files) {
  const source = spawn(process.env.E2E_DRAG_SOURCE, ['1460', '40', ...files], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  const waiters = [];
  createInterface({ input: source.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of waiters.splice(0)) w();
  });
  const lineMatching = (pattern, what) => until(() => lines.find((l) => pattern.test(l)), what, { tries: 80, every: 250 });
  try {
    await lineMatching(/^ready$/, 'the drag source window');
    await run('xdotool', ['mousemove', '--sync', '1520', '100', 'mousedown', '1',
      'mousemove', '--sync', '1500', '110', 'sleep', '0.2',
      'mousemove', '--sync', '1300', '250', 'sleep', '0.2',
      'mousemove', '--sync', '900', '420', 'sleep', '0.2',
      'mousemove', '--sync', '720', '450', 'sleep', '0.3', 'mouseup', '1'], { timeout: 20000 });
    return await lineMatching(/^dropped /, 'the end of the drag');
  } finally {
    source.kill('SIGTERM');
  }
}

// Last, as it adds projects: files dropped on the window are imported and the
// page stays (a drop the page did not take would replace it with the file).
test('a Lottie file and an SVG file dragged onto the window are imported; the page stays', async (t) => {
  if (!registered) return t.skip('the editor never registered');
  const dir = join(process.env.XDG_RUNTIME_DIR, 'drops');
  mkdirSync(dir, { recursive: true });
  const lottieFile = join(dir, 'bounce.json');
  writeFileSync(lottieFile, JSON.stringify({ v: '5.12.0', nm: 'Dropped bounce', fr: 30, ip: 0, op: 60, w: 320, h: 240, layers: [] }));
  const svgFile = join(dir, 'drop-mark.svg');
  writeFileSync(svgFile, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="#2F6BFF"/></svg>');

  const era = clients[1];
  const client = await era.connect();
  t.after(() => client.close());
  const call = (name, args = {}) => era.call(client, { name, arguments: args });

  assert.match(await dragOnto([lottieFile]), /accepted/);
  const opened = await until(async () => {
    const state = data(await call('get_editor_state'));
    return state.project?.name === 'Dropped bounce' && state;
  }, 'the dropped Lottie file to open as a project', { tries: 60, every: 250 });
  assert.equal(opened.animation.width ?? opened.animation.w, 320);

  assert.match(await dragOnto([svgFile]), /accepted/);
  const withLayer = await until(async () => {
    const state = data(await call('get_editor_state'));
    return state.layers?.some((layer) => layer.name === 'drop-mark') && state;
  }, 'the dropped SVG to become a layer', { tries: 60, every: 250 });
  assert.equal(withLayer.project.name, 'Dropped bounce');
  await screenshot(join(artifactDir, 'editor-dropped.png'));
});

test('modern SDK over HTTP: agent jobs whose captures match an independent player', async (t) => {
  if (!registered) return t.skip('the editor never registered');
  // The jobs and the comparison are the page's own (web/test/webview), run here
  // through the real app; lottie-web draws the documents the app saved to the cloud.
  const { AGENT_JOBS, assertCapturesMatchPlayer, capturesOf } = await import(pathToFileURL(join(process.env.E2E_WEB_TESTS, 'playerJobs.mjs')));
  const era = clients[1];
  const client = await era.connect();
  t.after(() => client.close());
  const call = (name, args = {}) => era.call(client, { name, arguments: args });

  const replayed = [];
  for (const steps of AGENT_JOBS) {
    const answers = [];
    for (const [name, input] of steps) {
      const result = await call(name, input);
      answers.push({ data: data(result), image: result.content.find((item) => item.type === 'image')?.data });
    }
    const saved = data(await call('save_project_to_cloud'));
    const document = service.cloudProjects.get(saved.cloudProject.id).animation;
    replayed.push({ name: steps[0][1].name, document, captures: capturesOf(steps, answers) });
  }
  await assertCapturesMatchPlayer(replayed, join(artifactDir, 'player-match'));
});

// The colour of one screen pixel, as ImageMagick writes it ("#RRGGBB").
async function pixel(x, y) {
  const { stdout } = await run('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '+repage', 'txt:-'], { timeout: 20000 });
  return stdout.match(/#[0-9A-F]{6}/i)[0];
}

// How many pixels of two images differ beyond a small tolerance.
async function differingPixels(a, b) {
  try {
    await run('compare', ['-metric', 'AE', '-fuzz', '8%', a, b, 'null:'], { timeout: 20000 });
    return 0;
  } catch (error) {
    return Number(String(error.stderr).trim().split(/\s/)[0]);
  }
}

// Last of all, as it signs out: the "Sign out" tooltip goes with its button
// instead of floating over the sign-in screen until the pointer moves.
test('signing out leaves no tooltip over the sign-in screen', async (t) => {
  if (!registered) return t.skip('the editor never registered');
  const win = await mainWindow();
  const SIGN_OUT = { x: 1412, y: 58 };
  // The corner below the button, out to the screen's edge, where a tooltip shows.
  const corner = '350x90+1250+62';
  const grab = (name) => run('import', ['-window', 'root', '-crop', corner, '+repage', join(artifactDir, name)], { timeout: 20000 });
  await run('xdotool', ['mousemove', '--window', win, '200', '600'], { timeout: 5000 });
  await grab('signout-plain.png');
  await run('xdotool', ['mousemove', '--window', win, String(SIGN_OUT.x), String(SIGN_OUT.y)], { timeout: 5000 });
  // Whichever tooltip the button has, it shows before the click.
  await until(async () => {
    await grab('signout-hover.png');
    return (await differingPixels(join(artifactDir, 'signout-plain.png'), join(artifactDir, 'signout-hover.png'))) > 50;
  }, 'the button\'s tooltip', { tries: 40, every: 250 });
  await run('xdotool', ['click', '1'], { timeout: 5000 });
  // The sign-in card replaces the stage (white) in the middle of the window.
  await until(async () => (await pixel(720, 450)).toUpperCase() !== '#FFFFFF', 'the sign-in screen', { tries: 80, every: 250 });
  // A tooltip left behind shows again once the toolkit's hover delay (half a
  // second) has passed with the pointer still: watch the corner for 2 s.
  const after = [];
  for (let i = 0; i < 8; i++) {
    after.push(`signout-after-${i}.png`);
    await grab(after[i]);
    await sleep(250);
  }
  await screenshot(join(artifactDir, 'editor-signed-out.png'));
  await run('xdotool', ['mousemove', '--window', win, '200', '600'], { timeout: 5000 });
  await grab('signout-moved.png');
  for (const name of after) {
    const left = await differingPixels(join(artifactDir, name), join(artifactDir, 'signout-moved.png'));
    assert.ok(left < 20, `${left} pixels of a tooltip stayed after signing out (see ${name})`);
  }
});
