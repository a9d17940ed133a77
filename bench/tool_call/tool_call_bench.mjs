// tools/call round trips per second and latency percentiles, our relay beside
// the TypeScript-SDK relay, measured in the same run. A raw line client keeps
// client overhead small and equal for both.
//   node tool_call_bench.mjs <kt_bench_relay_server> [calls]
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ours = process.argv[2];
const calls = Number(process.argv[3] ?? 5000);
const inFlight = 16;
if (!ours) {
  console.error('usage: node tool_call_bench.mjs <kt_bench_relay_server> [calls]');
  process.exit(2);
}

class LineClient {
  constructor(command, args) {
    this.child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    this.nextId = 1;
    this.waiting = new Map();
    this.buffer = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      this.buffer += chunk;
      let end;
      while ((end = this.buffer.indexOf('\n')) >= 0) {
        const line = this.buffer.slice(0, end);
        this.buffer = this.buffer.slice(end + 1);
        if (!line.trim()) continue;
        const message = JSON.parse(line);
        const resolve = this.waiting.get(message.id);
        if (resolve) {
          this.waiting.delete(message.id);
          resolve(message);
        }
      }
    });
  }
  request(method, params) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    });
  }
  notify(method) {
    this.child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method }) + '\n');
  }
  close() {
    this.child.stdin.end();
    return new Promise((resolve) => this.child.on('exit', resolve));
  }
}

const callParams = { name: 'get_editor_state', arguments: { detail: 'summary' } };

async function measure(label, command, args) {
  const client = new LineClient(command, args);
  const init = await client.request('initialize', {
    protocolVersion: '2025-06-18',
    capabilities: {},
    clientInfo: { name: 'bench', version: '1.0.0' },
  });
  if (!init.result) throw new Error(`${label}: initialize failed: ${JSON.stringify(init)}`);
  client.notify('notifications/initialized');
  const check = await client.request('tools/call', callParams);
  if (check.result?.isError !== false) throw new Error(`${label}: call failed: ${JSON.stringify(check)}`);

  for (let i = 0; i < 500; i++) await client.request('tools/call', callParams);  // warm-up

  // One call at a time: latency.
  const latencies = new Float64Array(calls);
  for (let i = 0; i < calls; i++) {
    const start = process.hrtime.bigint();
    await client.request('tools/call', callParams);
    latencies[i] = Number(process.hrtime.bigint() - start) / 1e3;
  }
  latencies.sort();
  const pct = (p) => latencies[Math.min(calls - 1, Math.floor((p / 100) * calls))];

  // `inFlight` calls outstanding at all times: throughput.
  let sent = 0;
  const started = process.hrtime.bigint();
  async function worker() {
    while (sent < calls) {
      sent++;
      await client.request('tools/call', callParams);
    }
  }
  await Promise.all(Array.from({ length: inFlight }, worker));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  await client.close();
  return {
    label,
    sequentialPerSecond: 1e6 / (latencies.reduce((a, b) => a + b, 0) / calls),
    concurrentPerSecond: calls / seconds,
    p50: pct(50),
    p90: pct(90),
    p99: pct(99),
  };
}

const rounds = [];
for (let round = 0; round < 2; round++) {
  rounds.push(await measure('C++ McpHandler + bridge', ours, []));
  rounds.push(await measure('TypeScript SDK relay', process.execPath, [join(here, 'ts_relay_server.mjs')]));
}
// The better of the two rounds of each, so a cold start does not count.
const best = (label) =>
  rounds.filter((r) => r.label === label).reduce((a, b) => (b.concurrentPerSecond > a.concurrentPerSecond ? b : a));
const a = best('C++ McpHandler + bridge');
const b = best('TypeScript SDK relay');
const row = (r) =>
  `| ${r.label} | ${r.sequentialPerSecond.toFixed(0)} | ${r.concurrentPerSecond.toFixed(0)} | ${r.p50.toFixed(0)} | ${r.p90.toFixed(0)} | ${r.p99.toFixed(0)} |`;
console.log(`calls per phase: ${calls}; concurrent phase: ${inFlight} in flight; latency in microseconds`);
console.log('| relay | calls/s, one at a time | calls/s, 16 in flight | p50 µs | p90 µs | p99 µs |');
console.log('|---|---|---|---|---|---|');
console.log(row(a));
console.log(row(b));
console.log(
  `ratio C++/TypeScript: ${(a.sequentialPerSecond / b.sequentialPerSecond).toFixed(2)}x one at a time, ` +
    `${(a.concurrentPerSecond / b.concurrentPerSecond).toFixed(2)}x with 16 in flight, ` +
    `p50 latency ${(a.p50 / b.p50).toFixed(2)}x`,
);
