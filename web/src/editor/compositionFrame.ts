import { compositionView } from "./core";
import type { LottieAnimation } from "./lottie";

/**
 * What the player draws to show the composition the tools act on: the
 * animation itself at the top level, or, inside precomps, an animation of the
 * entered precomp's size that plays only that precomp (its own frame 0 at
 * `offset` frames of the root, as the tools count its frames).
 */
export interface CompositionFrames {
  animation: LottieAnimation;
  /** Frame of the root animation at which the composition's frame 0 plays. */
  offset: number;
}

export function compositionToDraw(root: LottieAnimation, path: readonly string[]): CompositionFrames {
  const view = compositionView(root, path);
  if (!view) return { animation: root, offset: 0 };
  const outer = compositionView(root, path.slice(0, -1)) ?? root;
  const precomp = outer.layers.find((l) => l.ln === path[path.length - 1])!;
  const offset = root.ip - view.ip;
  const identity = {
    o: { a: 0, k: 100 },
    r: { a: 0, k: 0 },
    p: { a: 0, k: [0, 0, 0] },
    a: { a: 0, k: [0, 0, 0] },
    s: { a: 0, k: [100, 100, 100] },
  };
  const animation = {
    ...root,
    w: view.w,
    h: view.h,
    layers: [
      {
        ddd: 0,
        ind: 1,
        ty: 0,
        nm: precomp.nm,
        refId: precomp.refId,
        ks: identity,
        ao: 0,
        w: view.w,
        h: view.h,
        ip: root.ip,
        op: root.op,
        st: offset,
        sr: 1,
        bm: 0,
      },
    ],
  } as LottieAnimation;
  return { animation, offset };
}
