// The stable ids the tools address things by: every layer, shape item, layer
// effect and mask has one ("L1", "S1", "E1", "M1", ...) in its `ln` field,
// which renderers ignore, unique in the animation and never handed out twice.

import type { FieldWrite, ItemPath, LottieAnimation } from "./lottie";

export type IdPrefix = "L" | "S" | "E" | "M";

/**
 * The highest number handed out so far for each id prefix in one document.
 * It only ever grows, so an id once given to an item is never given to
 * another, whatever is deleted, undone or redone later.
 */
export type IdMarks = Record<IdPrefix, number>;

export function freshIdMarks(): IdMarks {
  return { L: 0, S: 0, E: 0, M: 0 };
}

const ID_PATTERN = /^[A-Za-z][A-Za-z0-9_-]{0,31}$/;
/** Numbers past this would lose precision; such ids are kept but not counted from. */
const MAX_COUNTED_DIGITS = 15;
const NUMBERED_ID = /^([LSEM])([0-9]+)$/;

type Item = Record<string, any>;

const LAYER_LISTS: ReadonlyArray<readonly [string, IdPrefix]> = [
  ["shapes", "S"],
  ["ef", "E"],
  ["masksProperties", "M"],
];
const GROUP_LISTS: ReadonlyArray<readonly [string, IdPrefix]> = [["it", "S"]];
const NO_LISTS: ReadonlyArray<readonly [string, IdPrefix]> = [];

/** The lists of id-carrying items inside an item: a layer's shapes, effects and masks, a group's items. */
function innerLists(item: Item, prefix: IdPrefix) {
  return prefix === "L" ? LAYER_LISTS : prefix === "S" && item.ty === "gr" ? GROUP_LISTS : NO_LISTS;
}

const isItem = (value: unknown): value is Item => value !== null && typeof value === "object" && !Array.isArray(value);

/** The layer lists of an animation: its own and each precomp asset's, with their paths. */
function layerLists(anim: LottieAnimation): Array<{ path: ItemPath; key: unknown; list: unknown }> {
  const lists: Array<{ path: ItemPath; key: unknown; list: unknown }> = [
    { path: ["layers"], key: "root", list: anim.layers },
  ];
  (anim.assets ?? []).forEach((asset, i) => {
    if (Array.isArray(asset.layers))
      lists.push({ path: ["assets", i, "layers"], key: asset.id ?? i, list: asset.layers });
  });
  return lists;
}

/**
 * Visits an item and everything inside it that carries an id. `path` is
 * one array reused for the whole walk (copy it to keep it).
 */
function walkItem(
  item: Item,
  prefix: IdPrefix,
  path: ItemPath,
  visit: (item: Item, prefix: IdPrefix, path: ItemPath) => void,
): void {
  visit(item, prefix, path);
  for (const [key, inner] of innerLists(item, prefix)) {
    const list = item[key];
    if (!Array.isArray(list)) continue;
    path.push(key);
    for (let i = 0; i < list.length; i++) {
      if (!isItem(list[i])) continue;
      path.push(i);
      walkItem(list[i], inner, path, visit);
      path.pop();
    }
    path.pop();
  }
}

function walkAnimation(anim: LottieAnimation, visit: (item: Item, prefix: IdPrefix, path: ItemPath) => void): void {
  for (const { path, list } of layerLists(anim)) {
    if (!Array.isArray(list)) continue;
    const at = [...path];
    list.forEach((layer, i) => {
      if (!isItem(layer)) return;
      at.push(i);
      walkItem(layer, "L", at, visit);
      at.pop();
    });
  }
}

function goodId(id: unknown): id is string {
  return typeof id === "string" && ID_PATTERN.test(id);
}

/** Raises the mark past a numbered id. */
function count(marks: IdMarks, id: string): void {
  const numbered = NUMBERED_ID.exec(id);
  if (numbered && numbered[2].length <= MAX_COUNTED_DIGITS) {
    const letter = numbered[1] as IdPrefix;
    marks[letter] = Math.max(marks[letter], Number(numbered[2]));
  }
}

function nextId(prefix: IdPrefix, marks: IdMarks, taken: (id: string) => boolean): string {
  let id: string;
  do id = `${prefix}${++marks[prefix]}`;
  while (taken(id));
  return id;
}

/**
 * The ids to give so that every item has one, unique in the animation. Ids
 * that are already well formed and unique stay; every other item gets a
 * number above `marks`, which this raises past every numbered id present
 * and every id it gives. Reads only; walks the whole animation.
 */
export function missingIds(anim: LottieAnimation, marks: IdMarks): FieldWrite[] {
  const taken = new Set<string>();
  const needing: Array<{ path: ItemPath; prefix: IdPrefix }> = [];
  walkAnimation(anim, (item, prefix, path) => {
    if (goodId(item.ln) && !taken.has(item.ln)) {
      taken.add(item.ln);
      count(marks, item.ln);
    } else needing.push({ path: [...path], prefix });
  });
  return needing.map(({ path, prefix }) => {
    const id = nextId(prefix, marks, (candidate) => taken.has(candidate));
    taken.add(id);
    return { path, key: "ln", value: id };
  });
}

/**
 * How often each id occurs in the current version of a document. Versions
 * share every part an edit did not change, so moving the index to the next
 * version only looks at what differs: an item that is the same object in
 * both is skipped with all it holds.
 */
export class IdIndex {
  private counts = new Map<string, number>();

  /** Indexes a whole animation that is already tidy. */
  reset(anim: LottieAnimation): void {
    this.counts.clear();
    walkAnimation(anim, (item) => {
      if (goodId(item.ln)) this.add(item.ln);
    });
  }

  clear(): void {
    this.counts.clear();
  }

  /**
   * Moves the index from version `current` to `next` and answers the ids to
   * give in `next`: to items it adds that lack a well-formed id or carry one
   * that is taken (what was there before keeps its id). Raises `marks`
   * past every id added. The index counts the answered ids as given.
   */
  update(current: LottieAnimation, next: LottieAnimation, marks: IdMarks): FieldWrite[] {
    const removed: Array<{ item: Item; prefix: IdPrefix }> = [];
    const added: Array<{ item: Item; prefix: IdPrefix; path: ItemPath }> = [];
    const oldLists = new Map(layerLists(current).map((l) => [l.key, l.list]));
    const newLists = layerLists(next);
    for (const { path, key, list } of newLists) {
      diffList(oldLists.get(key), list, "L", [...path], removed, added);
      oldLists.delete(key);
    }
    for (const list of oldLists.values()) diffList(list, undefined, "L", [], removed, added);

    // Removals first, so an item that only moved keeps its id.
    for (const { item, prefix } of removed) {
      walkItem(item, prefix, [], (inner) => {
        if (goodId(inner.ln)) this.remove(inner.ln);
      });
    }
    const writes: FieldWrite[] = [];
    for (const { item, prefix, path } of added) {
      walkItem(item, prefix, path, (inner, innerPrefix, at) => {
        if (goodId(inner.ln) && !this.counts.has(inner.ln)) {
          this.add(inner.ln);
          count(marks, inner.ln);
          return;
        }
        const id = nextId(innerPrefix, marks, (candidate) => this.counts.has(candidate));
        this.add(id);
        writes.push({ path: [...at], key: "ln", value: id });
      });
    }
    return writes;
  }

  private add(id: string): void {
    this.counts.set(id, (this.counts.get(id) ?? 0) + 1);
  }

  private remove(id: string): void {
    const n = (this.counts.get(id) ?? 0) - 1;
    if (n > 0) this.counts.set(id, n);
    else this.counts.delete(id);
  }
}

/**
 * Pairs the items of two versions of one list: the same object (unchanged,
 * skipped), else the old item with the same id (changed: its inner lists are
 * compared in turn); unpaired new items are added, unpaired old ones removed.
 */
function diffList(
  oldList: unknown,
  newList: unknown,
  prefix: IdPrefix,
  path: ItemPath,
  removed: Array<{ item: Item; prefix: IdPrefix }>,
  added: Array<{ item: Item; prefix: IdPrefix; path: ItemPath }>,
): void {
  if (oldList === newList) return;
  const olds = Array.isArray(oldList) ? oldList.filter(isItem) : [];
  const news = Array.isArray(newList) ? newList : [];
  const unpaired = new Set(olds);
  const byId = new Map<string, Item>();
  for (const item of olds) if (goodId(item.ln) && !byId.has(item.ln)) byId.set(item.ln, item);
  const changed: Array<{ before: Item; after: Item; at: number }> = [];
  news.forEach((item, i) => {
    if (!isItem(item)) return;
    if (unpaired.delete(item)) return;
    const before = goodId(item.ln) ? byId.get(item.ln) : undefined;
    if (before && unpaired.delete(before)) changed.push({ before, after: item, at: i });
    else added.push({ item, prefix, path: [...path, i] });
  });
  for (const item of unpaired) removed.push({ item, prefix });
  for (const { before, after, at } of changed) {
    path.push(at);
    for (const [key, inner] of innerLists(after, prefix)) {
      path.push(key);
      diffList(before[key], after[key], inner, path, removed, added);
      path.pop();
    }
    // An inner list the item no longer has.
    for (const [key, inner] of innerLists(before, prefix)) {
      if (!innerLists(after, prefix).some(([k]) => k === key))
        diffList(before[key], undefined, inner, path, removed, added);
    }
    path.pop();
  }
}
