// The Lottie document as the standard schema names its parts. The editor's
// named operations (the other files of this folder) build and change values
// of these types; `LottieLayer` and `LottieAnimation` in `../lottie.ts` stay
// the loose form that imported files and older code read.

/** A static value, or keyframes; `a` says which. */
export type AnimatedProperty<V> = { a: 0; k: V; ix?: number } | { a: 1; k: Keyframe<V>[]; ix?: number };

/** Lottie keeps every keyframe value as an array, even a single number. */
export interface Keyframe<V> {
  t: number;
  s: V extends number ? number[] : V;
  /** 1 holds the value until the next keyframe. */
  h?: 0 | 1;
  /** Easing handles of the segment leaving this keyframe. */
  o?: KeyframeHandle;
  i?: KeyframeHandle;
}

export interface KeyframeHandle {
  x: number | number[];
  y: number | number[];
}

export type Vector = number[];

/** The x and y of a position animated on their own. */
export interface SplitPosition {
  s: true;
  x: AnimatedProperty<number>;
  y: AnimatedProperty<number>;
}

export type Transform = {
  a?: AnimatedProperty<Vector>;
  p?: AnimatedProperty<Vector> | SplitPosition;
  s?: AnimatedProperty<Vector>;
  r?: AnimatedProperty<number>;
  o?: AnimatedProperty<number>;
  sk?: AnimatedProperty<number>;
  sa?: AnimatedProperty<number>;
};

export interface Bezier {
  c: boolean;
  v: Vector[];
  i: Vector[];
  o: Vector[];
}

export interface Mask {
  nm?: string;
  /** The editor's id of the mask. */
  ln?: string;
  mode: "a" | "s" | "i" | "n" | "l" | "d" | "f";
  pt: AnimatedProperty<Bezier>;
  o?: AnimatedProperty<number>;
  x?: AnimatedProperty<number>;
  inv?: boolean;
}

/** Matte modes of `tt`: alpha, inverted alpha, luma, inverted luma. */
export type MatteMode = 1 | 2 | 3 | 4;

type LayerBase = {
  nm?: string;
  /** The editor's id of the layer. */
  ln?: string;
  ind?: number;
  parent?: number;
  ddd?: 0 | 1;
  hd?: boolean;
  ip: number;
  op: number;
  st?: number;
  sr?: number;
  ks: Transform;
  ao?: 0 | 1;
  bm?: number;
  tt?: MatteMode;
  td?: 0 | 1;
  hasMask?: boolean;
  masksProperties?: Mask[];
  ef?: Array<Record<string, unknown>>;
};

export interface ShapeItemBase {
  nm?: string;
  /** The editor's id of the item. */
  ln?: string;
  hd?: boolean;
}

export type ShapeItem =
  | (ShapeItemBase & { ty: "gr"; it: ShapeItem[]; np?: number; bm?: number })
  | (ShapeItemBase & {
      ty: "rc";
      d?: number;
      p: AnimatedProperty<Vector>;
      s: AnimatedProperty<Vector>;
      r: AnimatedProperty<number>;
    })
  | (ShapeItemBase & { ty: "el"; d?: number; p: AnimatedProperty<Vector>; s: AnimatedProperty<Vector> })
  | (ShapeItemBase & { ty: "sr"; [key: string]: unknown })
  | (ShapeItemBase & { ty: "sh"; ks: AnimatedProperty<Bezier>; d?: number })
  | (ShapeItemBase & { ty: "fl"; c: AnimatedProperty<Vector>; o: AnimatedProperty<number>; r?: number; bm?: number })
  | (ShapeItemBase & {
      ty: "st";
      c: AnimatedProperty<Vector>;
      o: AnimatedProperty<number>;
      w: AnimatedProperty<number>;
      lc?: number;
      lj?: number;
      ml?: number;
      bm?: number;
    })
  | (ShapeItemBase & { ty: "tr" } & Transform)
  | (ShapeItemBase & { ty: "gf" | "gs" | "tm" | "rp" | "rd" | "op" | "mm"; [key: string]: unknown });

/** One styled run of text as a text layer shows it from its keyframe on. */
export interface TextDocument {
  /** Font size in pixels. */
  s: number;
  /** The font's `fName` in the animation's font list. */
  f: string;
  /** The text; "\r" breaks lines. */
  t: string;
  /** 0 left, 1 right, 2 centre. */
  j: 0 | 1 | 2;
  tr: number;
  lh: number;
  ls: number;
  fc: number[];
  [key: string]: unknown;
}

export interface TextData {
  d: { k: Array<{ s: TextDocument; t: number }> };
  p: Record<string, unknown>;
  m: { g: number; a: AnimatedProperty<Vector> };
  a: unknown[];
}

export type PrecompLayer = LayerBase & { ty: 0; refId: string; w: number; h: number; tm?: AnimatedProperty<number> };
export type SolidLayer = LayerBase & { ty: 1; sc: string; sw: number; sh: number };
export type ImageLayer = LayerBase & { ty: 2; refId: string };
export type NullLayer = LayerBase & { ty: 3 };
export type ShapeLayer = LayerBase & { ty: 4; shapes: ShapeItem[] };
export type TextLayer = LayerBase & { ty: 5; t: TextData };

export type Layer = PrecompLayer | SolidLayer | ImageLayer | NullLayer | ShapeLayer | TextLayer;

export interface ImageAsset {
  id: string;
  w: number;
  h: number;
  /** Folder of `p`; empty for an embedded picture. */
  u: string;
  p: string;
  /** 1 when `p` is the picture itself (a data: URL). */
  e: 0 | 1;
}

export interface PrecompAsset {
  id: string;
  nm?: string;
  layers: Layer[];
}

export type Asset = ImageAsset | PrecompAsset;

/** A face in the animation's font list; text documents name it by `fName`. */
export interface Font {
  fName: string;
  fFamily: string;
  fStyle: string;
  ascent: number;
  /** Where a player loads the face from. */
  fPath?: string;
  /** How `fPath` is to be read: 0 local, 1 CSS URL, 2 script, 3 font URL. */
  origin?: 0 | 1 | 2 | 3;
}
