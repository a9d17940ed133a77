// The loopback endpoint driven by the official SDK clients of both protocol
// eras over streamable HTTP with the bearer header: list, call, cancel, a
// 21 MiB argument relayed intact, and the end of a legacy session. Every
// message the server sent is checked against the schema of its revision.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import { createInterface } from 'node:readline';
import { Client as LegacyClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport as LegacyHttp } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { Client as ModernClient, StreamableHTTPClientTransport as ModernHttp } from '@modelcontextprotocol/client';
import { conversationProblems, recordingTransport } from '../support/schema.mjs';

const serverPath = process.env.MCP_HTTP_SERVER;
assert.ok(serverPath, 'MCP_HTTP_SERVER must name the HTTP test server');

const TOKEN = randomUUID();
const URL_TEXT = 'http://127.0.0.1:17845/mcp';
const headers = { Authorization: `Bearer ${TOKEN}` };
let server;

before(async () => {
  server = spawn(serverPath, ['--token', TOKEN], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: server.stdout });
  await new Promise((resolve, reject) => {
    server.once('exit', (code) => reject(new Error(`test server ended with ${code}`)));
    lines.on('line', (line) => line.startsWith('READY') && resolve());
  });
});

after(() => {
  server.stdin.end();
});

// Every HTTP answer a client received, so a test can tell what the server
// said about its session (the SDKs only pass a 404 to onerror).
function recordingFetch(statuses) {
  return async (url, init) => {
    const response = await fetch(url, init);
    statuses.push({ method: init?.method ?? 'GET', status: response.status });
    return response;
  };
}

const eras = [
  {
    name: 'legacy SDK (@modelcontextprotocol/sdk)',
    make: (statuses) => ({
      client: new LegacyClient({ name: 'legacy-http-test', version: '1.0.0' }),
      transport: recordingTransport(
        new LegacyHttp(new URL(URL_TEXT), { requestInit: { headers }, fetch: recordingFetch(statuses) }),
      ),
    }),
    call: (client, params, signal) => client.callTool(params, undefined, { signal, timeout: 120000 }),
  },
  {
    name: 'modern SDK (@modelcontextprotocol/client) in a legacy session',
    make: (statuses) => ({
      client: new ModernClient({ name: 'modern-legacy-http-test', version: '1.0.0' }),
      transport: recordingTransport(
        new ModernHttp(new URL(URL_TEXT), { requestInit: { headers }, fetch: recordingFetch(statuses) }),
      ),
    }),
    call: (client, params, signal) => client.callTool(params, { signal, timeout: 120000 }),
  },
  {
    name: 'modern SDK (@modelcontextprotocol/client)',
    make: (statuses) => ({
      client: new ModernClient(
        { name: 'modern-http-test', version: '1.0.0' },
        { versionNegotiation: { mode: { pin: '2026-07-28' } } },
      ),
      transport: withPerRequestStreams(
        new ModernHttp(new URL(URL_TEXT), { requestInit: { headers }, fetch: recordingFetch(statuses) }),
      ),
    }),
    call: (client, params, signal) => client.callTool(params, { signal, timeout: 120000 }),
  },
];

// The recorder must keep the transport's promise of one stream per request:
// with it the modern client cancels by closing that request's connection.
function withPerRequestStreams(inner) {
  const recorded = recordingTransport(inner);
  Object.defineProperty(recorded, 'hasPerRequestStream', { value: inner.hasPerRequestStream });
  return recorded;
}

function negotiatedRevision(log) {
  const init = log.sent.find((m) => m.method === 'initialize');
  if (!init) return '2026-07-28';
  return log.received.find((m) => m.id === init.id).result.protocolVersion;
}

async function pageLog(client, era) {
  const result = await era.call(client, { name: 'page_log', arguments: {} });
  return JSON.parse(result.content[0].text).messages;
}

async function until(check, what) {
  for (let i = 0; i < 400; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`gave up waiting for ${what}`);
}

for (const era of eras) {
  test(`${era.name}: list, call, 21 MiB argument, cancel, call again`, async (t) => {
    const statuses = [];
    const { client, transport } = era.make(statuses);
    const errors = [];
    client.onerror = (error) => errors.push(error);
    await client.connect(transport);
    t.after(() => client.close());
    const sessionId = transport.sessionId;

    assert.equal(client.getServerVersion().name, 'kinetrope-desktop');
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name), ['echo', 'measure', 'slow', 'page_log']);

    const echoed = await era.call(client, { name: 'echo', arguments: { b: 2, a: 'ü' } });
    assert.equal(echoed.isError, false);
    assert.equal(echoed.content[0].text, '{"a":"ü","b":2}');
    assert.deepEqual(echoed.structuredContent, { a: 'ü', b: 2 });

    // Just under the body limit once the JSON-RPC envelope is around it.
    const blob = 'x'.repeat(21 * 1024 * 1024 - 4096);
    const measured = await era.call(client, { name: 'measure', arguments: { blob } });
    assert.deepEqual(JSON.parse(measured.content[0].text), {
      length: blob.length,
      sha256: createHash('sha256').update(blob).digest('hex'),
    });

    // Cancelling a call that waits at the page sends the page its cancel message.
    const abort = new AbortController();
    const pending = era.call(client, { name: 'slow', arguments: {} }, abort.signal);
    const callId = await until(async () => {
      const calls = (await pageLog(client, era)).filter((m) => m.type === 'call' && m.name === 'slow');
      return calls.at(-1)?.id;
    }, 'the slow call to reach the page');
    abort.abort();
    await assert.rejects(pending);
    await until(
      async () => (await pageLog(client, era)).some((m) => m.type === 'cancel' && m.id === callId),
      'the cancel message',
    );

    // The cancelled call's own POST did not end the session: the same
    // session goes on, and no answer told the client it was gone.
    const again = await era.call(client, { name: 'echo', arguments: { again: true } });
    assert.deepEqual(again.structuredContent, { again: true });
    assert.equal(transport.sessionId, sessionId);
    assert.deepEqual(statuses.filter((s) => s.status === 404), []);
    assert.deepEqual(errors, []);

    assert.deepEqual(conversationProblems(transport.log, negotiatedRevision(transport.log)), []);
  });
}

test('legacy session: DELETE ends it and its id is then unknown', async () => {
  const inner = new LegacyHttp(new URL(URL_TEXT), { requestInit: { headers } });
  const client = new LegacyClient({ name: 'legacy-http-test', version: '1.0.0' });
  await client.connect(inner);
  const sessionId = inner.sessionId;
  assert.match(sessionId, /^[0-9a-f]{32}$/);
  await inner.terminateSession();
  const response = await fetch(URL_TEXT, {
    method: 'POST',
    headers: {
      ...headers,
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
      'Mcp-Session-Id': sessionId,
      'MCP-Protocol-Version': '2025-11-25',
    },
    body: JSON.stringify({ jsonrpc: '2.0', id: 9, method: 'tools/list', params: {} }),
  });
  assert.equal(response.status, 404);
  await client.close();
});
