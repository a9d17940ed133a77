// The agent jobs of playerJobs.mjs replayed through the page's tools in the
// real web view, each capture compared with lottie-web's frame of the document
// the page stored. Needs MiniBrowser, Chromium, a display and a built page:
//   ../tests/support/with_xvfb.sh node --test test/webview/
import assert from "node:assert/strict";
import { test } from "node:test";
import { playerAvailable, runSteps, skipUnless } from "./harness.mjs";
import { AGENT_JOBS, assertCapturesMatchPlayer, capturesOf } from "./playerJobs.mjs";

test("captures match lottie-web's frames for text, precomp and mask jobs", { skip: skipUnless(playerAvailable, "needs MiniBrowser, Chromium, a display and a built page") }, async () => {
  const replayed = [];
  for (const steps of AGENT_JOBS) {
    const reports = await runSteps(steps);
    assert.deepEqual(reports.csp, []);
    assert.deepEqual(reports.errors, []);
    const answers = reports.replies.map(({ name, reply }) => {
      assert.equal(reply.ok, true, `${name}: ${JSON.stringify(reply.error)}`);
      return { data: reply.data, image: reply.content?.[0].data };
    });
    const name = steps[0][1].name;
    const record = reports.projects.find((p) => p.name === name);
    assert.ok(record, `the page stored the project ${name}`);
    replayed.push({ name, document: record.animation, captures: capturesOf(steps, answers) });
  }
  await assertCapturesMatchPlayer(replayed, process.env.KT_WEBVIEW_ARTIFACTS);
});
