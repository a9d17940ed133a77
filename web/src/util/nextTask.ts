/**
 * Resolves in a later task of the event loop, after the timers and input
 * that are due by then: long work that awaits this lets the page stay
 * responsive and its deadlines fire. (A resolved promise would not: its
 * callbacks run as microtasks, before any other task.)
 */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
