// The MCP handler served over standard input and output with a scripted page
// behind the bridge, driven by the official SDK clients of both protocol eras.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client as LegacyClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as LegacyStdio } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as ModernClient } from '@modelcontextprotocol/client';
import { StdioClientTransport as ModernStdio } from '@modelcontextprotocol/client/stdio';
import { conversationProblems, recordingTransport } from '../support/schema.mjs';

const server = process.env.MCP_HANDLER_SERVER;
assert.ok(server, 'MCP_HANDLER_SERVER must name the stdio test server');

const INSTRUCTIONS =
  'Use get_editor_state to read the open Kinetrope canvas before editing. Use get_motion_design_skill for animation guidance. MCP cannot export files. Use the editor to export.';

const eras = [
  {
    name: 'legacy SDK (@modelcontextprotocol/sdk)',
    make: () => ({
      client: new LegacyClient({ name: 'legacy-test', version: '1.0.0' }),
      transport: recordingTransport(new LegacyStdio({ command: server, args: [], stderr: 'inherit' })),
    }),
    revision: '2025-11-25',
    callWithSignal: (client, params, signal) => client.callTool(params, undefined, { signal }),
  },
  {
    name: 'modern SDK (@modelcontextprotocol/client)',
    make: () => ({
      client: new ModernClient(
        { name: 'modern-test', version: '1.0.0' },
        { versionNegotiation: { mode: { pin: '2026-07-28' } } },
      ),
      transport: recordingTransport(new ModernStdio({ command: server, args: [], stderr: 'inherit' })),
    }),
    revision: '2026-07-28',
    callWithSignal: (client, params, signal) => client.callTool(params, { signal }),
  },
];

function negotiatedRevision(log) {
  const init = log.sent.find((m) => m.method === 'initialize');
  if (!init) return '2026-07-28';
  const answer = log.received.find((m) => m.id === init.id);
  return answer.result.protocolVersion;
}

async function pageLog(client) {
  const result = await client.callTool({ name: 'page_log', arguments: {} });
  return JSON.parse(result.content[0].text).messages.map((text) => ({ text, message: JSON.parse(text) }));
}

async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`gave up waiting for ${what}`);
}

for (const era of eras) {
  test(`${era.name}: lists, calls, captures a preview and cancels`, async (t) => {
    const { client, transport } = era.make();
    await client.connect(transport);
    t.after(() => client.close());

    const info = client.getServerVersion();
    assert.equal(info.name, 'kinetrope-desktop');
    assert.equal(info.version, '0.1.5');
    assert.equal(client.getInstructions(), INSTRUCTIONS);
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });

    // tools/list: the page's descriptors, in order, with only the record's keys.
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((tool) => tool.name),
      ['get_editor_state', 'preview', 'slow', 'fail', 'page_log'],
    );
    assert.deepEqual(tools[0].annotations, { readOnlyHint: true });
    assert.equal(tools[0].description, 'Reads the open canvas.');

    // A plain call: compact, sorted JSON text and the object as structured content.
    const state = await client.callTool({ name: 'get_editor_state', arguments: { b: 2, a: 1 } });
    assert.equal(state.isError, false);
    assert.deepEqual(state.content, [{ type: 'text', text: '{"a":{"z":true},"b":1}' }]);
    assert.deepEqual(state.structuredContent, { a: { z: true }, b: 1 });

    // A preview capture carries its one image.
    const capture = await client.callTool({ name: 'preview', arguments: { action: 'capture' } });
    assert.equal(capture.isError, false);
    assert.equal(capture.content.length, 2);
    assert.deepEqual(capture.content[1], { type: 'image', mimeType: 'image/png', data: 'iVBORw0KGgo=' });

    // The same image outside a capture is refused.
    const play = await client.callTool({ name: 'preview', arguments: { action: 'play' } });
    assert.equal(play.isError, true);
    assert.equal(play.content[0].text, 'MCP only returns images for preview capture. Export files from the editor.');

    const failed = await client.callTool({ name: 'fail', arguments: {} });
    assert.equal(failed.isError, true);
    assert.equal(failed.content[0].text, '{"code":"INVALID_INPUT","message":"Bad input."}');

    const unknown = await client.callTool({ name: 'Get_editor_state', arguments: {} });
    assert.equal(unknown.isError, true);
    assert.equal(unknown.content[0].text, 'The editor does not provide this tool.');

    // Cancelling a call that reached the page: the page is told, the agent gets nothing.
    const abort = new AbortController();
    const slow = era.callWithSignal(client, { name: 'slow', arguments: { n: 1 } }, abort.signal);
    const slowRejected = assert.rejects(slow);
    const callId = await until(async () => {
      const call = (await pageLog(client)).find(({ message }) => message.type === 'call' && message.name === 'slow');
      return call?.message.id;
    }, 'the slow call to reach the page');
    abort.abort('the agent changed its mind');
    await slowRejected;
    const cancel = await until(async () => {
      return (await pageLog(client)).find(({ message }) => message.type === 'cancel' && message.id === callId);
    }, 'the page to receive the cancel message');
    assert.equal(cancel.text, `{"type":"cancel","id":"${callId}"}`);
    const slowCall = (await pageLog(client)).find(({ message }) => message.id === callId && message.type === 'call');
    assert.equal(slowCall.text, `{"type":"call","id":"${callId}","name":"slow","input":{"n":1}}`);

    // Every message the server wrote fits the schema of the negotiated revision,
    // and none answered the cancelled request.
    const revision = negotiatedRevision(transport.log);
    assert.equal(revision, era.revision);
    const problems = conversationProblems(transport.log, revision);
    assert.deepEqual(problems, [], `server messages outside the ${revision} schema`);
    const slowRequest = transport.log.sent.find((m) => m.method === 'tools/call' && m.params?.name === 'slow');
    assert.ok(slowRequest);
    assert.equal(transport.log.received.filter((m) => m.id === slowRequest.id).length, 0);
    assert.deepEqual(transport.log.errors, []);
  });
}
