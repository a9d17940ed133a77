// Latency the --mcp-stdio proxy adds per message, against talking to the
// endpoint's socket directly, and relay throughput for large tool arguments.
//
//   node pipe_bench.mjs <kt_pipe_test_server> <kt_stdio_proxy_probe> [rounds] [blob MiB]
//
// Both paths carry the same JSON-RPC lines to the same endpoint (the test
// server with a scripted page); only the proxy process sits in between.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createHash, randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const [serverPath, proxyPath, roundsArg = '2000', blobArg = '8'] = process.argv.slice(2);
if (!serverPath || !proxyPath) {
  console.error('usage: node pipe_bench.mjs <kt_pipe_test_server> <kt_stdio_proxy_probe> [rounds] [blob MiB]');
  process.exit(2);
}
const rounds = Number(roundsArg);
const blobBytes = Number(blobArg) * 1024 * 1024;

const root = mkdtempSync('/tmp/ktb-');
const runtime = join(root, 'r');
const dataDir = join(root, 'd');
mkdirSync(runtime, { mode: 0o700 });
mkdirSync(dataDir);
const token = randomUUID();
writeFileSync(join(dataDir, 'mcp-token'), token);
const env = { PATH: process.env.PATH, HOME: root, XDG_RUNTIME_DIR: runtime, KINETROPE_DESKTOP_DATA_DIR: dataDir,
  KT_PROXY_LAUNCH: '/nonexistent' };
const socketPath = join(runtime, `kinetrope-mcp-${createHash('sha256').update(token).digest('hex')}`);

const server = spawn(serverPath, ['--token', token], { env, stdio: ['pipe', 'pipe', 'inherit'] });
await new Promise((resolve) => createInterface({ input: server.stdout }).on('line', (l) => l === 'READY' && resolve()));

// A line channel over a readable and a writable stream.
function channel(readable, writable) {
  const lines = createInterface({ input: readable, crlfDelay: Infinity })[Symbol.asyncIterator]();
  return {
    send: (m) => writable.write(`${JSON.stringify(m)}\n`),
    next: async () => JSON.parse((await lines.next()).value),
  };
}

async function exercise(label, ch) {
  ch.send({ jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } });
  await ch.next();
  ch.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  const samples = [];
  for (let i = 1; i <= rounds; i++) {
    const t0 = process.hrtime.bigint();
    ch.send({ jsonrpc: '2.0', id: i, method: 'ping' });
    await ch.next();
    samples.push(Number(process.hrtime.bigint() - t0) / 1000);
  }
  samples.sort((a, b) => a - b);
  const blob = 'x'.repeat(blobBytes);
  const t0 = process.hrtime.bigint();
  ch.send({ jsonrpc: '2.0', id: rounds + 1, method: 'tools/call', params: { name: 'measure', arguments: { blob } } });
  await ch.next();
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  return { label, p50: samples[Math.floor(rounds / 2)], p99: samples[Math.floor(rounds * 0.99)], mbps: blobBytes / 1e6 / seconds };
}

const socket = connect(socketPath);
await once(socket, 'connect');
const direct = await exercise('direct socket', channel(socket, socket));
socket.end();

const proxy = spawn(proxyPath, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
const relayed = await exercise('through proxy', channel(proxy.stdout, proxy.stdin));
proxy.stdin.end();
await once(proxy, 'exit');

for (const r of [direct, relayed])
  console.log(`${r.label.padEnd(14)} ping p50 ${r.p50.toFixed(1)} us  p99 ${r.p99.toFixed(1)} us  ${blobBytes >> 20} MiB tools/call ${r.mbps.toFixed(1)} MB/s`);
console.log(`proxy adds     p50 ${(relayed.p50 - direct.p50).toFixed(1)} us per round trip (two relayed messages)`);

server.stdin.end();
await once(server, 'exit');
rmSync(root, { recursive: true, force: true });
