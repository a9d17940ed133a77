/**
 * Resolves in a later task of the event loop, after the timers and input
 * that are due by then: long work that awaits this lets the page stay
 * responsive and its deadlines fire. (A resolved promise would not: its
 * callbacks run as microtasks, before any other task.)
 *
 * In a page it is a 0 ms timer set from a posted-message task: a chain of
 * timers each set from the one before is held back to 4 ms a step after a
 * few steps (the timer nesting rule), and a timer set from a message task
 * never is. Elsewhere (Node) it is the timer alone.
 */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    if (!postedTurns()) {
      setTimeout(resolve, 0);
      return;
    }
    waiting.push(resolve);
    if (waiting.length === 1) window.postMessage(TURN, "*");
  });
}

const TURN = "kinetrope:next-task";
let waiting: Array<() => void> = [];
let listening = false;

function postedTurns(): boolean {
  if (typeof window === "undefined" || typeof window.postMessage !== "function") return false;
  if (!listening) {
    window.addEventListener("message", (event) => {
      if (event.source !== window || event.data !== TURN) return;
      event.stopImmediatePropagation();
      const ready = waiting;
      waiting = [];
      for (const resolve of ready) setTimeout(resolve, 0);
    });
    listening = true;
  }
  return true;
}
