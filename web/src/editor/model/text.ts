// Text layers: the faces the page embeds, the animation's font list that
// names them, and the text document a layer shows.

import type { LottieAnimation, LottieLayer } from "../lottie";
import { rgbOf } from "./build";
import type { Font, TextDocument } from "./types";

export const FONT_NAMES = { "DM Sans": "DMSans-Regular", Manrope: "Manrope-Regular" } as const;
export type FontFamily = keyof typeof FONT_NAMES;

export const JUSTIFY = { left: 0, right: 1, center: 2 } as const;
export type Justify = keyof typeof JUSTIFY;
const JUSTIFY_NAMES: Justify[] = ["left", "right", "center"];

/** Adds the typeface to the animation's font list unless it is listed already. */
export function ensureFont(anim: LottieAnimation, family: FontFamily): void {
  const fonts = ((anim.fonts as { list?: Font[] } | undefined) ??= { list: [] });
  fonts.list ??= [];
  if (!fonts.list.some((f) => f.fName === FONT_NAMES[family])) {
    fonts.list.push({ fName: FONT_NAMES[family], fFamily: family, fStyle: "Regular", ascent: 75 });
  }
}

export interface TextStyle {
  text: string;
  fontSize: number;
  family: FontFamily;
  /** "#RRGGBB"; a text's alpha is the layer's opacity. */
  color: string;
  justify: Justify;
}

export function textDocument(style: TextStyle): TextDocument {
  const size = style.fontSize;
  return {
    s: size,
    f: FONT_NAMES[style.family],
    t: style.text.replace(/\n/g, "\r"),
    j: JUSTIFY[style.justify],
    tr: 0,
    lh: Math.round(size * 120) / 100,
    ls: 0,
    fc: rgbOf(style.color.slice(0, 7)),
  };
}

/** The document a text layer shows from its first keyframe on, if it is one. */
export function firstTextDocument(layer: LottieLayer): TextDocument | undefined {
  return layer.ty === 5 ? layer.t?.d?.k?.[0]?.s : undefined;
}

export function justifyName(j: number | undefined): Justify {
  return JUSTIFY_NAMES[j ?? 0] ?? "left";
}
