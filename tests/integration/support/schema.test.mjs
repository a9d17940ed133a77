// The schema check itself: it must accept what each revision allows and find
// what each revision forbids, or every suite that relies on it proves nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { schemaChecker, serverLineProblems } from './schema.mjs';

const REVISIONS = ['2024-11-05', '2025-03-26', '2025-06-18', '2025-11-25', '2026-07-28'];

const text = (t) => ({ content: [{ type: 'text', text: t }] });

const cases = [
  { name: 'a tool result', method: 'tools/call', message: { jsonrpc: '2.0', id: 1, result: text('ok') }, valid: true },
  { name: 'an error response', message: { jsonrpc: '2.0', id: 1, error: { code: -32601, message: 'Method not found' } }, valid: true },
  { name: 'a message without jsonrpc', message: { id: 1, result: {} }, valid: false },
  { name: 'an error without a code', message: { jsonrpc: '2.0', id: 1, error: { message: 'x' } }, valid: false },
  { name: 'a text item without text', method: 'tools/call', message: { jsonrpc: '2.0', id: 1, result: { content: [{ type: 'text' }] } }, valid: false },
  { name: 'a tool list without tools', method: 'tools/list', message: { jsonrpc: '2.0', id: 2, result: {} }, valid: false },
  {
    name: 'a tool whose input schema is not an object schema',
    method: 'tools/list',
    message: { jsonrpc: '2.0', id: 2, result: { tools: [{ name: 't', inputSchema: { type: 'string' } }] } },
    valid: false,
  },
];

for (const revision of REVISIONS) {
  test(`schema check of ${revision}`, () => {
    const check = schemaChecker(revision);
    for (const c of cases) {
      const problems = check(c.message, c.method);
      assert.equal(problems.length === 0, c.valid, `${c.name}: ${JSON.stringify(problems)}`);
    }
  });
}

test('the stateless revision has its discovery result, the handshake revisions their initialize result', () => {
  const discover = { jsonrpc: '2.0', id: 1, result: { serverInfo: { name: 's', version: '1' } } };
  assert.notDeepEqual(schemaChecker('2026-07-28')(discover, 'server/discover'), []);
  const init = {
    jsonrpc: '2.0',
    id: 1,
    result: { protocolVersion: '2024-11-05', capabilities: {}, serverInfo: { name: 's', version: '1' } },
  };
  assert.deepEqual(schemaChecker('2024-11-05')(init, 'initialize'), []);
  assert.notDeepEqual(schemaChecker('2024-11-05')({ ...init, result: { capabilities: {} } }, 'initialize'), []);
});

test('raw lines must be compact JSON', () => {
  const sent = [{ jsonrpc: '2.0', id: 1, method: 'ping' }];
  assert.deepEqual(serverLineProblems(['{"jsonrpc":"2.0","id":1,"result":{}}'], sent, '2025-11-25'), []);
  assert.equal(serverLineProblems(['{"jsonrpc": "2.0", "id": 1, "result": {}}'], sent, '2025-11-25').length, 1);
  assert.equal(serverLineProblems(['not json'], sent, '2025-11-25').length, 1);
});
