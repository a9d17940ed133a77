// Validation of what an MCP server wrote against the official TypeScript SDK's
// own schemas of a protocol revision: each message as a JSON-RPC message of
// that revision, and each result as the result type of the request it answers.
// Each revision's schemas come from the pinned SDK release whose newest
// revision it is (see package.json), so no schema file is copied by hand.
//
//   const check = schemaChecker('2025-11-25');
//   check(message, 'tools/list')        -> list of problems ([] when valid)
//   serverLineProblems(lines, sent, revision) for raw stdout lines
//   recordingTransport(transport)       keeps every message of an SDK transport
import * as rev20241105 from 'mcp-revision-2024-11-05/types.js';
import * as rev20250326 from 'mcp-revision-2025-03-26/types.js';
import * as rev20250618 from 'mcp-revision-2025-06-18/types.js';
import * as rev20251125 from '@modelcontextprotocol/sdk/types.js';
import * as rev20260728 from '@modelcontextprotocol/core';

const REVISIONS = {
  '2024-11-05': rev20241105,
  '2025-03-26': rev20250326,
  '2025-06-18': rev20250618,
  '2025-11-25': rev20251125,
  '2026-07-28': rev20260728,
};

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
  const schemas = REVISIONS[revision];
  if (!schemas) throw new Error(`no schemas for revision ${revision}`);
  // A wrong pin would check messages against another revision's rules; the
  // stateless revision is told by its discovery result, the others by the
  // release's own newest revision.
  const speaks = revision === '2026-07-28' ? 'DiscoverResultSchema' in schemas : schemas.LATEST_PROTOCOL_VERSION === revision;
  if (!speaks) throw new Error(`the SDK pinned for ${revision} speaks ${schemas.LATEST_PROTOCOL_VERSION}`);
  const problem = (name, value) => {
    const schema = schemas[`${name}Schema`];
    if (!schema) throw new Error(`revision ${revision} defines no ${name}`);
    const parsed = schema.safeParse(value);
    if (parsed.success) return null;
    const issues = parsed.error.issues.map((i) => `${i.path.join('.') || '(root)'}: ${i.message}`);
    return `${name}: ${issues.join('; ')}`;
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
