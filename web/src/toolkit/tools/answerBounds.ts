// Reading tools answer a bounded part of a big document and say what they
// left out, so an answer stays small enough for an agent to take in.

import type { EditorCore } from "../../editor/core";
import type { LayerSummary } from "../../editor/lottie";
import type { JsonSchema } from "../schema";

/** How much one answer lists unless the agent asks for less. */
export const ANSWER_BOUNDS = {
  /** Layers of a layer list: a few hundred read in one call. */
  layers: 300,
  /** Shape items of one layer, counted through its groups. */
  shapeItems: 200,
  /** Keyframes of one property. */
  keyframes: 200,
  /** Characters of a layer's own Lottie JSON. */
  lottieCharacters: 50_000,
  /** The most any `limit` may ask for. */
  maxLimit: 1000,
} as const;

/**
 * The length of `value` as JSON text, counted only as far as `limit`: the
 * exact length when it is at most `limit`, else some number above it. A huge
 * layer is thus measured without writing it out.
 */
export function jsonLengthUpTo(value: unknown, limit: number): number {
  let length = 0;
  const visit = (item: unknown): void => {
    if (length > limit) return;
    if (item === null || typeof item !== "object") {
      length += JSON.stringify(item)?.length ?? 4;
      return;
    }
    if (Array.isArray(item)) {
      length += 2 + Math.max(0, item.length - 1);
      for (const element of item) visit(element === undefined ? null : element);
      return;
    }
    const entries = Object.entries(item).filter(([, v]) => v !== undefined && typeof v !== "function");
    length += 2 + Math.max(0, entries.length - 1);
    for (const [key, v] of entries) {
      length += JSON.stringify(key).length + 1;
      visit(v);
    }
  };
  visit(value);
  return length;
}

export const cursorSchema = (what: string): JsonSchema => ({
  type: "integer",
  minimum: 0,
  maximum: 10_000_000,
  description: `Position in the ${what} to list from, as nextCursor of the previous answer; defaults to 0.`,
});

export const limitSchema = (what: string, bound: number): JsonSchema => ({
  type: "integer",
  minimum: 1,
  maximum: ANSWER_BOUNDS.maxLimit,
  description: `Most ${what} to list; defaults to ${bound}.`,
});

export interface Page {
  /** Position of the first item listed. */
  cursor: number;
  /** Items listed. */
  count: number;
  total: number;
  /** Where the next page starts, or null when this one is the last. */
  nextCursor: number | null;
}

/** The page of `total` items that starts at `cursor` and holds at most `limit`. */
export function pageAt(total: number, cursor: number, limit: number): Page {
  const from = Math.min(cursor, total);
  const count = Math.min(limit, total - from);
  return { cursor: from, count, total, nextCursor: from + count < total ? from + count : null };
}

export function pageOf<T>(items: readonly T[], cursor = 0, limit: number): { items: T[]; page: Page } {
  const page = pageAt(items.length, cursor, limit);
  return { items: items.slice(page.cursor, page.cursor + page.count), page };
}

/** Says which part of a list a page holds and how to read on, e.g. "Listed layers 1 to 300 of 5000; ...". */
export function pageNote(what: string, page: Page, readOn: (nextCursor: number) => string): string {
  const shown =
    page.count === 0
      ? `No ${what} from position ${page.cursor} on, of ${page.total}`
      : `Listed ${what} ${page.cursor + 1} to ${page.cursor + page.count} of ${page.total}`;
  return `${shown}; ${page.nextCursor === null ? "that is the end of the list." : readOn(page.nextCursor)}`;
}

/** True when a page does not hold the whole list. */
export function isPartial(page: Page): boolean {
  return page.count < page.total;
}

/**
 * The active composition's layer list for an answer: whole up to the bound,
 * else its top layers and a note saying where the rest are.
 */
export function boundedLayerList(core: EditorCore): { layers: LayerSummary[]; layerPage?: Page; note?: string } {
  const { items, page } = pageOf(core.layerSummaries(), 0, ANSWER_BOUNDS.layers);
  if (!isPartial(page)) return { layers: items };
  return {
    layers: items,
    layerPage: page,
    note: pageNote(
      "layers (top layer first)",
      page,
      (next) => `get_editor_state with cursor ${next} lists the next ones.`,
    ),
  };
}
