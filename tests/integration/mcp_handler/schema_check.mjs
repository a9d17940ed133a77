// Checks messages a server wrote against the official JSON Schema of a protocol
// revision: every message as a JSON-RPC message of that revision, and each
// result as the result type of the request it answers.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import Ajv from 'ajv';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';

const here = dirname(fileURLToPath(import.meta.url));
const schemaRoot = process.env.MCP_SCHEMA_DIR ?? join(here, '../../../../shared/reference/mcp-schema');

const resultTypes = {
  initialize: 'InitializeResult',
  ping: 'EmptyResult',
  'server/discover': 'DiscoverResult',
  'tools/list': 'ListToolsResult',
  'tools/call': 'CallToolResult',
};

export function schemaChecker(revision) {
  const schema = JSON.parse(readFileSync(join(schemaRoot, revision, 'schema.json'), 'utf8'));
  const modern = schema.$schema?.includes('2020-12');
  const ajv = modern ? new Ajv2020({ strict: false, allErrors: true }) : new Ajv({ strict: false, allErrors: true });
  addFormats(ajv);
  const id = `mcp-${revision}`;
  ajv.addSchema({ ...schema, $id: id });
  const defs = schema.$defs ? '$defs' : 'definitions';
  const compiled = new Map();
  const validator = (name) => {
    if (!compiled.has(name)) compiled.set(name, ajv.getSchema(`${id}#/${defs}/${name}`));
    return compiled.get(name);
  };
  const problem = (name, value) => {
    const validate = validator(name);
    if (!validate) throw new Error(`${revision} has no ${name}`);
    return validate(value) ? null : `${name}: ${ajv.errorsText(validate.errors)}`;
  };
  // `method` is the method of the request this message answers, when known.
  return function check(message, method) {
    const problems = [];
    const asMessage = problem('JSONRPCMessage', message);
    if (asMessage) problems.push(asMessage);
    if (method && 'result' in message && resultTypes[method]) {
      const asResult = problem(resultTypes[method], message.result);
      if (asResult) problems.push(asResult);
    }
    return problems;
  };
}

// Wraps a client transport so that every message in each direction is kept:
// `sent` for the client's, `received` for the server's.
export function recordingTransport(inner) {
  const log = { sent: [], received: [], errors: [] };
  const wrapper = {
    log,
    start: () => inner.start(),
    close: () => inner.close(),
    send: (message, options) => {
      log.sent.push(message);
      return inner.send(message, options);
    },
    setProtocolVersion: (version) => inner.setProtocolVersion?.(version),
    get sessionId() {
      return inner.sessionId;
    },
    set onmessage(handler) {
      inner.onmessage = (message, extra) => {
        log.received.push(message);
        handler?.(message, extra);
      };
    },
    get onmessage() {
      return inner.onmessage;
    },
    set onclose(handler) {
      inner.onclose = handler;
    },
    get onclose() {
      return inner.onclose;
    },
    set onerror(handler) {
      inner.onerror = (error) => {
        log.errors.push(error);
        handler?.(error);
      };
    },
    get onerror() {
      return inner.onerror;
    },
  };
  return wrapper;
}

// Every problem found in the server's messages of a recorded conversation.
export function conversationProblems(log, revision) {
  const check = schemaChecker(revision);
  const methods = new Map();
  for (const message of log.sent) {
    if (message.method && message.id !== undefined) methods.set(JSON.stringify(message.id), message.method);
  }
  const problems = [];
  for (const message of log.received) {
    const method = message.id !== undefined ? methods.get(JSON.stringify(message.id)) : undefined;
    for (const p of check(message, method)) problems.push(`${JSON.stringify(message).slice(0, 300)} -> ${p}`);
  }
  return problems;
}
