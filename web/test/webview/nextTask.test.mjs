// The page's turn of the event loop (src/util/nextTask.ts) in the real web
// view, where it is a posted message followed by a 0 ms timer: due timers
// still run first, and a chain of turns is not held back as nested timers
// are (in Node, where the tests of the runner run, it is a plain timer).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import ts from "typescript";
import { pageAvailable, runPage, skipUnless } from "./harness.mjs";

const source = readFileSync(new URL("../../src/util/nextTask.ts", import.meta.url), "utf8");
const module = ts.transpileModule(source, {
  compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
}).outputText;

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><script type="module">
import { nextTask } from "/nextTask.js";
const post = (kind, body) => fetch("/report/" + kind, { method: "POST", body: JSON.stringify(body) });
const busy = (ms) => { const end = performance.now() + ms; while (performance.now() < end) {} };

// A timer that fell due while the page was busy runs before the turn ends.
let fired = false;
setTimeout(() => { fired = true; }, 0);
busy(30);
await nextTask();
const dueTimerRan = fired;

// Deep in a chain of timers, a new 0 ms timer is held back (at least 4 ms);
// a turn taken there has no such hold, so it can end before that timer.
// A plain timer set after it could never end first.
let endedFirst = 0;
for (let trial = 0; trial < 10; trial++) {
  for (let depth = 0; depth < 8; depth++) await new Promise((resolve) => setTimeout(resolve, 0));
  let held = false;
  setTimeout(() => { held = true; }, 0);
  await nextTask();
  if (!held) endedFirst++;
  await new Promise((resolve) => setTimeout(resolve, 20));
}
await post("result", { dueTimerRan, endedFirst });
await post("done", {});
</script></head><body></body></html>`;

test(
  "a turn lets due timers run first and is not held back like a nested timer",
  { skip: skipUnless(pageAvailable, "needs MiniBrowser, a display and a built page") },
  async () => {
    const reports = await runPage("/turns.html", {
      "/turns.html": ["text/html", PAGE],
      "/nextTask.js": ["text/javascript", module],
    });
    const [result] = reports.result;
    assert.equal(result.dueTimerRan, true);
    assert.ok(result.endedFirst > 0, `no turn of 10 ended before the held-back timer: ${JSON.stringify(result)}`);
  },
);
