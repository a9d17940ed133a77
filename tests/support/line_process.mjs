// A child process whose standard output is read line by line: nextLine()
// answers the next line, whether it has already come or not.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export function spawnLineProcess(program, args, env) {
  const proc = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'], env });
  const waiting = [];
  const queued = [];
  createInterface({ input: proc.stdout }).on('line', (line) => {
    const w = waiting.shift();
    if (w) w(line); else queued.push(line);
  });
  const nextLine = () => queued.length ? Promise.resolve(queued.shift())
    : new Promise((resolve) => waiting.push(resolve));
  const exited = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  return { proc, nextLine, exited };
}
