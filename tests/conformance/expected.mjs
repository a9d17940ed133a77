// The scenarios of the suite that this server fails on purpose, grouped by the
// product rule that decides them. For each scenario: the ids of the checks
// that fail, each with what its message must say. A listed scenario must fail
// exactly these checks for this reason; every other scenario must pass. The
// README lists the same groups in prose.

const methodNotFound = (method) => new RegExp(`(^Failed: |-32601: )${method.replace('/', '\\/')}$`);
const noTask = /(did not create a task|MUST create a task|Not testable: no task was created|no taskId in tools\/call response|fixture from Check 2 unavailable)/;

export const RULES = [
  {
    rule: 'gate-origin',
    text: 'A request that carries an Origin header, whatever its value, is refused with 403.',
    scenarios: {
      'dns-rebinding-protection': {
        'localhost-host-valid-accepted': /^Expected HTTP 2xx for valid localhost Host\/Origin headers, got 403$/,
      },
    },
  },
  {
    rule: 'tools-only',
    text: 'The server declares the tools capability only: logging, completions, resources and prompts answer -32601.',
    scenarios: {
      'logging-set-level': { 'logging-set-level': methodNotFound('logging/setLevel') },
      'tools-call-with-logging': { 'tools-call-with-logging': /^Failed: MCP error -32601: logging\/setLevel$/ },
      'completion-complete': { 'completion-complete': methodNotFound('completion/complete') },
      'resources-list': { 'resources-list': methodNotFound('resources/list') },
      'resources-read-text': { 'resources-read-text': methodNotFound('resources/read') },
      'resources-read-binary': { 'resources-read-binary': methodNotFound('resources/read') },
      'resources-templates-read': { 'resources-templates-read': methodNotFound('resources/read') },
      'resources-subscribe': { 'resources-subscribe': methodNotFound('resources/subscribe') },
      'resources-unsubscribe': { 'resources-unsubscribe': methodNotFound('resources/subscribe') },
      'prompts-list': { 'prompts-list': methodNotFound('prompts/list') },
      'prompts-get-simple': { 'prompts-get-simple': methodNotFound('prompts/get') },
      'prompts-get-with-args': { 'prompts-get-with-args': methodNotFound('prompts/get') },
      'prompts-get-embedded-resource': { 'prompts-get-embedded-resource': methodNotFound('prompts/get') },
      'prompts-get-with-image': { 'prompts-get-with-image': methodNotFound('prompts/get') },
      caching: {
        'sep-2549-prompts-list-caching-hints': /^prompts\/list returned JSON-RPC error -32601/,
        'sep-2549-resources-list-caching-hints': /^resources\/list returned JSON-RPC error -32601/,
        'sep-2549-resources-templates-list-caching-hints': /^resources\/templates\/list returned JSON-RPC error -32601/,
      },
      'input-required-result-non-tool-request': { 'sep-2322-non-tool-incomplete': /^JSON-RPC error: prompts\/get$/ },
    },
  },
  {
    rule: 'result-shape',
    text: "A tool result is the JSON text of the page's data (and the data as structured content); "
      + 'it carries an image only for the preview capture, and never audio or an embedded resource.',
    scenarios: {
      'tools-call-image': { 'tools-call-image': /^No image content found$/ },
      'tools-call-audio': { 'tools-call-audio': /^No audio content found$/ },
      'tools-call-embedded-resource': { 'tools-call-embedded-resource': /^No resource content found$/ },
      'tools-call-mixed-content': {
        'tools-call-mixed-content': /^Expected multiple content items; Missing image content; Missing resource content$/,
      },
    },
  },
  {
    rule: 'no-server-messages',
    text: 'A tool call sends the client nothing but its result: no progress, no log messages, '
      + 'no sampling or elicitation requests, and never an input_required result.',
    scenarios: {
      'tools-call-with-progress': { 'tools-call-with-progress': /^No progress notifications received$/ },
      'tools-call-sampling': { 'tools-call-sampling': /^Server did not request sampling from client$/ },
      'tools-call-elicitation': { 'tools-call-elicitation': /^Server did not request elicitation from client$/ },
      'elicitation-sep1034-defaults': { 'elicitation-sep1034-general': /^Server did not request elicitation from client$/ },
      'elicitation-sep1330-enums': { 'elicitation-sep1330-general': /^Server did not request elicitation from client$/ },
      'input-required-result-basic-elicitation': {
        'sep-2322-elicitation-incomplete': /^Expected InputRequiredResult but got a complete result/,
      },
      'input-required-result-basic-sampling': {
        'sep-2322-sampling-incomplete': /^Expected InputRequiredResult with sampling inputRequest$/,
      },
      'input-required-result-basic-list-roots': {
        'sep-2322-list-roots-incomplete': /^Expected InputRequiredResult with roots\/list inputRequest$/,
      },
      'input-required-result-request-state': { 'sep-2322-request-state-incomplete': /^Expected InputRequiredResult$/ },
      'input-required-result-multiple-input-requests': {
        'sep-2322-multiple-inputs-incomplete': /^Expected InputRequiredResult$/,
      },
      'input-required-result-multi-round': {
        'sep-2322-multi-round-r1': /^Expected InputRequiredResult with inputRequests and requestState$/,
      },
      'input-required-result-result-type': {
        'sep-2322-result-type-included': /^Expected resultType "input_required", got "complete"$/,
      },
      'input-required-result-tampered-state': {
        'sep-2322-reject-tampered-state': /^Prerequisite failed: could not get initial InputRequiredResult/,
      },
      'input-required-result-capability-check': {
        'sep-2322-respect-client-capabilities': /^Server returned complete result; expected InputRequiredResult/,
      },
    },
  },
  {
    rule: 'no-client-capability',
    text: 'No tool needs a capability of the client, so no request is refused with -32021; '
      + "the suite's tool that would need sampling is not one of the editor's.",
    scenarios: {
      'server-stateless': {
        'sep-2575-server-rejects-undeclared-capability':
          /^Server executed 'test_missing_capability' although the client did not declare the 'sampling' capability/,
        'sep-2575-missing-capability-http-400':
          /^Not testable: server does not list the diagnostic tool 'test_missing_capability'/,
      },
    },
  },
  {
    rule: 'no-header-parameters',
    text: 'No tool declares parameters mirrored into request headers (x-mcp-header), so there are none to validate.',
    scenarios: {
      'http-custom-header-server-validation': {
        'sep-2243-server-no-xmcp-tool': /^Not testable: server exposes no tool with x-mcp-header annotations/,
        'sep-2243-server-decode-base64': /^Not testable: server exposes no tool with x-mcp-header annotations$/,
        'sep-2243-server-validate-param-match': /^Not testable: server exposes no tool with x-mcp-header annotations$/,
        'sep-2243-server-reject-invalid-param-chars': /^Not testable: server exposes no tool with x-mcp-header annotations$/,
        'sep-2243-server-reject-param-mismatch': /^Not testable: server exposes no tool with x-mcp-header annotations$/,
      },
    },
  },
  {
    rule: 'no-tasks',
    text: 'The tasks extension is not declared: every tool call completes in its own request, '
      + 'and tasks/* methods answer -32601.',
    scenarios: {
      'tasks-capability-negotiation': {
        'tasks-extension-advertised': /^capabilities\.extensions MUST be advertised$/,
        'sep-2663-tasks-methods-non-declaring': /^tasks\/get MUST return -32021; got -32601; tasks\/update MUST return -32021; got -32601; tasks\/cancel MUST return -32021; got -32601$/,
        'tasks-per-request-meta-opt-in': /^expected resultType:"task" via per-request opt-in; got "complete"/,
      },
      'tasks-dispatch-and-envelope': {
        'tasks-server-directed-creation-no-hint': /^expected CreateTaskResult; got resultType="complete"/,
        'sep-2663-durable-create-strong-consistency': noTask,
        'sep-2663-tasks-get-invalid-task-id-32602': /^expected -32602; got -32601/,
      },
      'tasks-lifecycle': {
        'sep-2663-result-type-task-on-create': /^expected resultType:"task"; got "complete"/,
        'sep-2663-tasks-get-status-working': noTask,
        'sep-2663-tasks-get-status-completed': noTask,
        'sep-2663-tool-error-uses-completed-status': noTask,
        'sep-2663-tasks-get-status-failed': noTask,
        'sep-2663-cancel-ack-empty-result': noTask,
        'tasks-cancel-terminal-idempotent-ack': noTask,
      },
      'tasks-mrtr-composition': {
        'sep-2663-mrtr-synchronous-before-task-creation': /^round 1 MUST be InputRequiredResult; got .*"resultType":"complete"/,
      },
      'tasks-mrtr-input': {
        'sep-2663-tasks-get-status-input-required': noTask,
        'tasks-mrtr-tasks-update-resumes': noTask,
        'tasks-mrtr-partial-fulfillment': noTask,
      },
      'tasks-request-headers': {
        // Its sync fixture tool "greet" is not one of the editor's tools.
        'tasks-headers-tolerate-mcp-method-on-tools-call': /^tool result content MUST be unaffected by the Mcp-Method header$/,
        'sep-2663-routing-headers-accepted-on-tasks-get': noTask,
        'sep-2663-server-rejects-mismatched-mcp-name-on-tasks-get': noTask,
      },
      'tasks-request-state-removal': { 'tasks-request-state-removal-setup': noTask },
      'tasks-required-task-error': {
        'sep-2663-server-returns-missing-capability-when-required': /^tools\/call for failing_job returned a successful response/,
      },
      'tasks-wire-fields': {
        'tasks-wire-field-renames': /^CreateTaskResult MUST carry ttlMs/,
        'tasks-no-early-ttl-expiry': noTask,
        'tasks-no-related-task-meta-on-inlined-result': noTask,
      },
    },
  },
];

// scenario -> { rule, checks }
export const EXPECTED_FAILURES = new Map(
  RULES.flatMap(({ rule, scenarios }) => Object.entries(scenarios).map(([name, checks]) => [name, { rule, checks }])),
);
