// The same relay on the official TypeScript SDK's streamable HTTP server
// transport: stateful sessions, JSON responses, 76 tools answered at once.
//   node ts_relay.mjs <port>
import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';
// The SDK installed for the integration tests.
const sdk = (path) => import(new URL(`../../tests/integration/node_modules/@modelcontextprotocol/sdk/dist/esm/${path}`, import.meta.url));
const { Server } = await sdk('server/index.js');
const { StreamableHTTPServerTransport } = await sdk('server/streamableHttp.js');
const { isInitializeRequest, ListToolsRequestSchema, CallToolRequestSchema } = await sdk('types.js');

const port = Number(process.argv[2] ?? 17846);
const tools = Array.from({ length: 76 }, (_, i) => ({
  name: `tool_${i}`,
  description: `Benchmark tool number ${i}.`,
  inputSchema: { type: 'object', properties: { value: { type: 'number' } } },
  annotations: { readOnlyHint: i % 2 === 0 },
}));

function makeServer() {
  const server = new Server({ name: 'kinetrope-desktop', version: '0.1.5' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    const data = request.params.arguments ?? {};
    return { content: [{ type: 'text', text: JSON.stringify(data) }], structuredContent: data, isError: false };
  });
  return server;
}

const sessions = new Map();

createServer(async (req, res) => {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : undefined;
  const id = req.headers['mcp-session-id'];
  let transport = id ? sessions.get(id) : undefined;
  if (!transport && req.method === 'POST' && isInitializeRequest(body)) {
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: true,
      onsessioninitialized: (sid) => sessions.set(sid, transport),
    });
    transport.onclose = () => transport.sessionId && sessions.delete(transport.sessionId);
    await makeServer().connect(transport);
  }
  if (!transport) {
    res.writeHead(404).end();
    return;
  }
  await transport.handleRequest(req, res, body);
}).listen(port, '127.0.0.1', () => console.log(`READY ${port}`));
