// Text layers: the faces the page embeds, the animation's font list that
// names them, and the text document a layer shows.

import faces from "virtual:document-fonts";
import type { LottieAnimation, LottieLayer } from "../lottie";
import { rgbOf } from "./build";
import type { Font, TextDocument } from "./types";

export const FONT_NAMES = { "DM Sans": "DMSans-Regular", Manrope: "Manrope-Regular" } as const;
export type FontFamily = keyof typeof FONT_NAMES;

export const JUSTIFY = { left: 0, right: 1, center: 2 } as const;
export type Justify = keyof typeof JUSTIFY;
const JUSTIFY_NAMES: Justify[] = ["left", "right", "center"];

/** Where players find the face: the page's own, embedded in the document (origin 3 is a font file's URL). */
const FACE_ORIGIN = 3;

/**
 * Adds the typeface to the animation's font list unless it is listed
 * already, with the face the page draws embedded, so other players draw the
 * same one. A listed entry without a face of its own gets the page's.
 */
export function ensureFont(anim: LottieAnimation, family: FontFamily): void {
  const fonts = ((anim.fonts as { list?: Font[] } | undefined) ??= { list: [] });
  fonts.list ??= [];
  if (!fonts.list.some((f) => f.fName === FONT_NAMES[family])) {
    fonts.list.push({ fName: FONT_NAMES[family], fFamily: family, fStyle: "Regular", ascent: 75 });
  }
  embedPageFaces(anim);
}

/**
 * Gives the entries of the font list that name one of the page's faces
 * without a face of their own the page's face, as a document opened or
 * imported from before faces were embedded. Mutates the animation.
 */
export function embedPageFaces(anim: LottieAnimation): void {
  const list = (anim.fonts as { list?: Font[] } | undefined)?.list;
  if (!Array.isArray(list)) return;
  for (const font of list) {
    const family = (Object.keys(FONT_NAMES) as FontFamily[]).find((f) => FONT_NAMES[f] === font?.fName);
    if (!family || font.fPath) continue;
    font.fPath = faces[family];
    font.origin = FACE_ORIGIN;
  }
}

/** The page's own faces as the font list names them: fName and the face's TrueType data URL. */
export function pageFaces(): Array<{ fName: string; dataUrl: string }> {
  return (Object.keys(FONT_NAMES) as FontFamily[]).map((family) => ({
    fName: FONT_NAMES[family],
    dataUrl: faces[family],
  }));
}

/**
 * The animation with the page's own faces listed by name only, for a player
 * that has them registered already; other entries stay as they are. Answers
 * the animation itself when it embeds none of them.
 */
export function withoutPageFacePaths<A extends LottieAnimation>(anim: A): A {
  const list = (anim.fonts as { list?: Font[] } | undefined)?.list;
  const ours = new Set(Object.values(faces) as string[]);
  if (!Array.isArray(list) || !list.some((f) => typeof f.fPath === "string" && ours.has(f.fPath))) return anim;
  const named = list.map((f) => {
    if (typeof f.fPath !== "string" || !ours.has(f.fPath)) return f;
    const { fPath: _path, origin: _origin, ...rest } = f;
    return rest;
  });
  return { ...anim, fonts: { ...(anim.fonts as object), list: named } };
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
