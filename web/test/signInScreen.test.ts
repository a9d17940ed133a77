import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { formatRemaining, SignInCard, type SignInView } from "../src/ui/SignInScreen";

const render = (view: SignInView) => renderToStaticMarkup(createElement(SignInCard, { view, onStart: () => {} }));

describe("the sign-in card", () => {
  it("shows the wait with the time left and what to do about a closed tab", () => {
    const html = render({ state: "waiting", provider: "github", remainingMs: 297_400 });
    expect(html).toContain("Waiting for the browser");
    expect(html).toContain(">4:58<");
    expect(html).toContain("If you closed that tab");
    expect(html.match(/disabled=""/g)).toHaveLength(2);
  });

  it("says a cancel in the browser plainly, not as a failure", () => {
    const html = render({ state: "cancelled" });
    expect(html).toContain('<p class="signin-notice" role="status">Sign-in was cancelled.</p>');
    expect(html).not.toContain("Sign-in failed.");
    expect(html).not.toContain('role="alert"');
    expect(html).not.toContain("disabled");
  });

  it("still reports other failures as failures", () => {
    const html = render({ state: "failed", reason: "Sign-in timed out. Try again." });
    expect(html).toContain('role="alert"');
    expect(html).toContain("<strong>Sign-in failed.</strong> Sign-in timed out. Try again.");
  });

  it("counts down in minutes and seconds", () => {
    const cases: Array<[number, string]> = [
      [300_000, "5:00"],
      [299_001, "5:00"],
      [61_000, "1:01"],
      [59_999, "1:00"],
      [500, "0:01"],
      [0, "0:00"],
      [-4000, "0:00"],
    ];
    for (const [ms, text] of cases) expect(formatRemaining(ms)).toBe(text);
  });
});
