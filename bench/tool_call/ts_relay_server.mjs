// The same relay on the official TypeScript server SDK: tools/list answers the
// page's descriptors; tools/call records a pending call by a fresh UUID, sends
// the page a compact call message, waits (28 s bound) for the instant page's
// reply and maps it to a CallToolResult.
import { randomUUID } from 'node:crypto';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const sdk = join(here, '../../tests/integration/node_modules/@modelcontextprotocol/sdk/dist/esm');
const { Server } = await import(pathToFileURL(join(sdk, 'server/index.js')).href);
const { StdioServerTransport } = await import(pathToFileURL(join(sdk, 'server/stdio.js')).href);
const { CallToolRequestSchema, ListToolsRequestSchema } = await import(pathToFileURL(join(sdk, 'types.js')).href);

const tools = [
  { name: 'get_editor_state', description: 'Reads the open canvas.', inputSchema: { type: 'object' }, annotations: { readOnlyHint: true } },
];
const reply = {
  ok: true,
  data: { frame: 0, layers: [{ id: 'L1', name: 'Shape', type: 'shape' }, { id: 'L2', name: 'Title', type: 'text' }], selection: ['L1'] },
};

const pending = new Map();
function finish(id, result) {
  const resolve = pending.get(id);
  if (!resolve) return;
  pending.delete(id);
  resolve(result);
}
// The instant page: answers each call message at once.
const page = {
  send(text) {
    const message = JSON.parse(text);
    if (message.type === 'call') finish(message.id, JSON.parse(JSON.stringify(reply)));
  },
};

const server = new Server(
  { name: 'kinetrope-desktop', version: '0.1.5' },
  { capabilities: { tools: {} }, instructions: 'Use get_editor_state to read the open Kinetrope canvas before editing.' },
);
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const { name } = request.params;
  const input = request.params.arguments ?? {};
  if (!tools.some((tool) => tool.name === name)) {
    return { content: [{ type: 'text', text: 'The editor does not provide this tool.' }], isError: true };
  }
  const id = randomUUID();
  let timer;
  const answer = new Promise((resolve) => {
    pending.set(id, resolve);
    timer = setTimeout(() => finish(id, null), 28_000);
  });
  page.send(JSON.stringify({ type: 'call', id, name, input }));
  const result = await answer;
  clearTimeout(timer);
  if (!result) return { content: [{ type: 'text', text: 'The editor did not confirm the tool call. Read get_editor_state before retrying.' }], isError: true };
  const data = result.data ?? null;
  const out = { content: [{ type: 'text', text: JSON.stringify(data) }], isError: false };
  if (data && typeof data === 'object' && !Array.isArray(data)) out.structuredContent = data;
  return out;
});
await server.connect(new StdioServerTransport());
