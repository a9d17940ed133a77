// The line transport over standard input and output, driven by the official
// SDK clients of both protocol eras. The server tees its standard output, so
// every line it wrote is checked: compact JSON, valid for the negotiated
// revision, and no answer for a cancelled request.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client as LegacyClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as LegacyStdio } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as ModernClient } from '@modelcontextprotocol/client';
import { StdioClientTransport as ModernStdio } from '@modelcontextprotocol/client/stdio';
import { recordingTransport, serverLineProblems } from '../support/schema.mjs';

const server = process.env.MCP_LINE_SERVER;
assert.ok(server, 'MCP_LINE_SERVER must name the stdio test server');

function serverLines(teeDir) {
  const lines = [];
  for (const file of readdirSync(teeDir)) {
    const text = readFileSync(join(teeDir, file), 'utf8');
    assert.ok(text === '' || text.endsWith('\n'), 'every message ends with a newline');
    lines.push(...text.split('\n').filter((line) => line !== ''));
  }
  return lines;
}

const eras = [
  {
    name: 'legacy SDK',
    connect: async (env) => {
      const transport = recordingTransport(new LegacyStdio({ command: server, args: [], env, stderr: 'inherit' }));
      const client = new LegacyClient({ name: 'legacy-test', version: '1.0.0' });
      await client.connect(transport);
      return { client, transport, call: (params, signal) => client.callTool(params, undefined, { signal }) };
    },
    revision: '2025-11-25',
  },
  {
    name: 'modern SDK pinned to 2026-07-28',
    connect: async (env) => {
      const transport = recordingTransport(new ModernStdio({ command: server, args: [], env, stderr: 'inherit' }));
      const client = new ModernClient(
        { name: 'modern-test', version: '1.0.0' },
        { versionNegotiation: { mode: { pin: '2026-07-28' } } },
      );
      await client.connect(transport);
      return { client, transport, call: (params, signal) => client.callTool(params, { signal }) };
    },
    revision: '2026-07-28',
  },
];

for (const era of eras) {
  test(`${era.name}: lists, calls and cancels over stdio`, async () => {
    const teeDir = mkdtempSync(join(tmpdir(), 'mcp-line-'));
    try {
      const { client, transport, call } = await era.connect({ ...process.env, MCP_TEE_DIR: teeDir });

      const { tools } = await client.listTools();
      assert.deepEqual(
        tools.map((t) => t.name),
        ['echo', 'wait_for_cancel'],
      );
      const echoed = await call({ name: 'echo', arguments: { text: 'hello, line' } });
      assert.equal(echoed.isError, false);
      assert.deepEqual(echoed.content, [{ type: 'text', text: 'hello, line' }]);

      const abort = new AbortController();
      const waiting = call({ name: 'wait_for_cancel', arguments: {} }, abort.signal);
      setTimeout(() => abort.abort('test cancels'), 200);
      await assert.rejects(waiting);
      // The session goes on after the cancellation.
      const again = await call({ name: 'echo', arguments: { text: 'still here' } });
      assert.equal(again.content[0].text, 'still here');
      await client.close();

      const lines = serverLines(teeDir);
      assert.deepEqual(serverLineProblems(lines, transport.log.sent, era.revision), []);
      const cancelled = transport.log.sent.find((m) => m.method === 'tools/call' && m.params?.name === 'wait_for_cancel');
      assert.ok(cancelled, 'the waiting call was sent');
      assert.ok(
        transport.log.sent.some(
          (m) => m.method === 'notifications/cancelled' && JSON.stringify(m.params.requestId) === JSON.stringify(cancelled.id),
        ),
        'the client sent notifications/cancelled',
      );
      const answeredIds = lines.map((line) => JSON.stringify(JSON.parse(line).id));
      assert.ok(!answeredIds.includes(JSON.stringify(cancelled.id)), 'no response to the cancelled request');
      if (era.revision === '2026-07-28') {
        const discover = transport.log.sent.find((m) => m.method === 'server/discover');
        assert.ok(discover, 'the modern client discovered the server');
        assert.ok(!transport.log.sent.some((m) => m.method === 'initialize'));
      }
    } finally {
      rmSync(teeDir, { recursive: true, force: true });
    }
  });
}

test('modern SDK in auto mode chooses 2026-07-28', async () => {
  const transport = new ModernStdio({ command: server, args: [], stderr: 'inherit' });
  const client = new ModernClient({ name: 'auto-test', version: '1.0.0' }, { versionNegotiation: { mode: 'auto' } });
  await client.connect(transport);
  assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
  const result = await client.callTool({ name: 'echo', arguments: { text: 'auto' } });
  assert.equal(result.content[0].text, 'auto');
  await client.close();
});

for (const revision of ['2024-11-05', '2025-03-26', '2025-06-18']) {
  test(`legacy SDK asking for ${revision} gets it`, async () => {
    const teeDir = mkdtempSync(join(tmpdir(), 'mcp-line-'));
    try {
      const transport = recordingTransport(
        new LegacyStdio({ command: server, args: [], env: { ...process.env, MCP_TEE_DIR: teeDir }, stderr: 'inherit' }),
      );
      // The SDK client asks for its newest revision; rewrite it to an older one.
      const inner = transport.send;
      transport.send = (message, options) => {
        if (message.method === 'initialize') message = { ...message, params: { ...message.params, protocolVersion: revision } };
        return inner(message, options);
      };
      const client = new LegacyClient({ name: 'old-test', version: '1.0.0' });
      await client.connect(transport);
      assert.equal((await client.listTools()).tools.length, 2);
      assert.equal((await client.callTool({ name: 'echo', arguments: { text: revision } })).content[0].text, revision);
      await client.close();
      const lines = serverLines(teeDir);
      assert.equal(JSON.parse(lines[0]).result.protocolVersion, revision);
      assert.deepEqual(serverLineProblems(lines, transport.log.sent, revision), []);
    } finally {
      rmSync(teeDir, { recursive: true, force: true });
    }
  });
}
