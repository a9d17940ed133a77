// The agent jobs of playerJobs.mjs replayed through the page's tools in the
// real web view, each capture compared with lottie-web's frame of the document
// the page stored. Needs MiniBrowser, Chromium, a display and a built page:
//   ../tests/support/with_xvfb.sh node --test test/webview/
import assert from "node:assert/strict";
import { test } from "node:test";
import { playerAvailable, runSteps, skipUnless } from "./harness.mjs";
import { AGENT_JOBS, assertCapturesMatchPlayer, capturesOf, recipeJobs } from "./playerJobs.mjs";

const skip = skipUnless(playerAvailable, "needs MiniBrowser, Chromium, a display and a built page");

/** Replays jobs through the page and answers what each stored and captured. */
async function replay(jobs) {
  const replayed = [];
  for (const steps of jobs) {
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
  return replayed;
}

test("captures match lottie-web's frames for text, precomp, mask and shape motion jobs", { skip }, async () => {
  await assertCapturesMatchPlayer(await replay(AGENT_JOBS), process.env.KT_WEBVIEW_ARTIFACTS);
});

test("the skill's recipes, built as written, match lottie-web's frames", { skip }, async () => {
  await assertCapturesMatchPlayer(await replay(recipeJobs()), process.env.KT_WEBVIEW_ARTIFACTS, "#FFFFFF");
});
