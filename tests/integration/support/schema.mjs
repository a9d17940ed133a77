// Validation of what an MCP server wrote against the official JSON Schema of
// a protocol revision: each message as a JSON-RPC message of that revision,
// and each result as the result type of the request it answers.
//
//   const check = schemaChecker('2025-11-25');
//   check(message, 'tools/list')        -> list of problems ([] when valid)
//   serverLineProblems(lines, sent, revision) for raw stdout lines
//   recordingTransport(transport)       keeps every message of an SDK transport
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import Ajv from 'ajv';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';

const here = dirname(fileURLToPath(import.meta.url));
const schemaRoot = process.env.MCP_SCHEMA_DIR ?? join(here, '../../../../shared/reference/mcp-schema');

export const RESULT_TYPES = {
  initialize: 'InitializeResult',
  ping: 'EmptyResult',
  'server/discover': 'DiscoverResult',
  'tools/list': 'ListToolsResult',
  'tools/call': 'CallToolResult',
};

const checkers = new Map();

export function schemaChecker(revision) {
  if (checkers.has(revision)) return checkers.get(revision);
  const schema = JSON.parse(readFileSync(join(schemaRoot, revision, 'schema.json'), 'utf8'));
  const draft2020 = String(schema.$schema ?? '').includes('2020-12');
  const ajv = draft2020 ? new Ajv2020({ strict: false, allErrors: true }) : new Ajv({ strict: false, allErrors: true });
  addFormats(ajv);
  const id = `mcp-${revision}`;
  ajv.addSchema({ ...schema, $id: id });
  const defs = schema.$defs ? '$defs' : 'definitions';
  const compiled = new Map();
  const problem = (name, value) => {
    if (!compiled.has(name)) compiled.set(name, ajv.getSchema(`${id}#/${defs}/${name}`));
    const validate = compiled.get(name);
    if (!validate) throw new Error(`revision ${revision} defines no ${name}`);
    return validate(value) ? null : `${name}: ${ajv.errorsText(validate.errors)}`;
  };
  // `method`: the method of the request this message answers, when known.
  const check = (message, method) => {
    const problems = [];
    const asMessage = problem('JSONRPCMessage', message);
    if (asMessage) problems.push(asMessage);
    if (method && message && typeof message === 'object' && 'result' in message && RESULT_TYPES[method]) {
      const asResult = problem(RESULT_TYPES[method], message.result);
      if (asResult) problems.push(asResult);
    }
    return problems;
  };
  checkers.set(revision, check);
  return check;
}

// The method of every request the client sent, by the JSON text of its id.
export function requestMethods(sent) {
  const methods = new Map();
  for (const message of sent) {
    if (message && message.method && message.id !== undefined) methods.set(JSON.stringify(message.id), message.method);
  }
  return methods;
}

// Problems in raw lines a server wrote (without their "\n"): each must be one
// compact JSON text and a valid message of `revision`.
export function serverLineProblems(lines, sent, revision) {
  const check = schemaChecker(revision);
  const methods = requestMethods(sent);
  const problems = [];
  for (const line of lines) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      problems.push(`not JSON: ${line.slice(0, 200)}`);
      continue;
    }
    if (JSON.stringify(message) !== line) problems.push(`not compact JSON: ${line.slice(0, 200)}`);
    const method = message.id !== undefined ? methods.get(JSON.stringify(message.id)) : undefined;
    for (const p of check(message, method)) problems.push(`${line.slice(0, 300)} -> ${p}`);
  }
  return problems;
}

// Problems in the messages a recorded conversation received from the server.
export function conversationProblems(log, revision) {
  const check = schemaChecker(revision);
  const methods = requestMethods(log.sent);
  const problems = [];
  for (const message of log.received) {
    const method = message.id !== undefined ? methods.get(JSON.stringify(message.id)) : undefined;
    for (const p of check(message, method)) problems.push(`${JSON.stringify(message).slice(0, 300)} -> ${p}`);
  }
  return problems;
}

// Wraps an SDK client transport so every message is kept: `log.sent` for the
// client's, `log.received` for the server's.
export function recordingTransport(inner) {
  const log = { sent: [], received: [], errors: [] };
  return {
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
}
