import { describe, expect, it } from "vitest";
import { EMPTY_DRAFT, penStep, type PenDraft, type PenInput, type PenStep } from "../src/editor/penGesture";
import type { PathNode } from "../src/editor/paths";

const limits = { dragThreshold: 3, hitRadius: 6 };

/** Runs the inputs from an empty pen; answers the last step and every path finished on the way. */
function run(
  inputs: PenInput[],
  start: PenDraft = EMPTY_DRAFT,
): { last: PenStep; paths: NonNullable<PenStep["path"]>[] } {
  let last: PenStep = { draft: start };
  const paths: NonNullable<PenStep["path"]>[] = [];
  for (const input of inputs) {
    last = penStep(last.draft, input, limits);
    if (last.path) paths.push(last.path);
  }
  return { last, paths };
}

const click = (x: number, y: number): PenInput[] => [
  { type: "press", point: [x, y] },
  { type: "release", point: [x, y] },
];
const drag = (x: number, y: number, toX: number, toY: number): PenInput[] => [
  { type: "press", point: [x, y] },
  { type: "move", point: [(x + toX) / 2, (y + toY) / 2] },
  { type: "move", point: [toX, toY] },
  { type: "release", point: [toX, toY] },
];
const corner = (x: number, y: number): PathNode => ({ point: [x, y], inTangent: [0, 0], outTangent: [0, 0] });
const FINISH: PenInput = { type: "finish" };
const ABANDON: PenInput = { type: "abandon" };

describe("the stage pen", () => {
  it.each<[string, PenInput[], Array<{ nodes: PathNode[]; closed: boolean }>]>([
    [
      "clicks, then Enter: an open path of corners",
      [...click(0, 0), ...click(100, 0), ...click(100, 50), FINISH],
      [{ closed: false, nodes: [corner(0, 0), corner(100, 0), corner(100, 50)] }],
    ],
    [
      "clicks, then a click on the first node: a closed path",
      [...click(0, 0), ...click(100, 0), ...click(50, 80), ...click(2, -2)],
      [{ closed: true, nodes: [corner(0, 0), corner(100, 0), corner(50, 80)] }],
    ],
    [
      "a press and drag: a smooth node whose out tangent follows the drag and in tangent mirrors it",
      [...click(0, 0), ...drag(100, 0, 130, 40), FINISH],
      [{ closed: false, nodes: [corner(0, 0), { point: [100, 0], inTangent: [-30, -40], outTangent: [30, 40] }] }],
    ],
    [
      "a drag shorter than the threshold: still a corner",
      [...click(0, 0), ...drag(100, 0, 102, 1), FINISH],
      [{ closed: false, nodes: [corner(0, 0), corner(100, 0)] }],
    ],
    [
      "a drag on the first node to close: it gets smooth tangents",
      [...click(0, 0), ...click(100, 0), ...click(50, 80), ...drag(0, 0, -20, 10)],
      [
        {
          closed: true,
          nodes: [{ point: [0, 0], inTangent: [20, -10], outTangent: [-20, 10] }, corner(100, 0), corner(50, 80)],
        },
      ],
    ],
    [
      "a click on a smooth first node closes and keeps its tangents",
      [...drag(0, 0, 10, 0), ...click(100, 0), ...click(50, 80), ...click(0, 0)],
      [
        {
          closed: true,
          nodes: [{ point: [0, 0], inTangent: [-10, 0], outTangent: [10, 0] }, corner(100, 0), corner(50, 80)],
        },
      ],
    ],
    [
      "a double click adds one node, not two at the same place",
      [...click(0, 0), ...click(50, 50), ...click(51, 50), FINISH],
      [{ closed: false, nodes: [corner(0, 0), corner(50, 50)] }],
    ],
    [
      "Escape drops the path, and the next one starts afresh",
      [...click(0, 0), ...click(10, 10), ABANDON, ...click(5, 5), ...click(6, 60), FINISH],
      [{ closed: false, nodes: [corner(5, 5), corner(6, 60)] }],
    ],
    ["Enter with a single node makes no path", [...click(0, 0), FINISH, FINISH], []],
    ["a click on the only node cannot close it", [...click(0, 0), ...click(1, 1), FINISH], []],
    [
      "pointer positions are kept to a hundredth of a pixel",
      [...click(0.123456, 0), ...click(10.005001, 3.3333), FINISH],
      [{ closed: false, nodes: [corner(0.12, 0), corner(10.01, 3.33)] }],
    ],
  ])("%s", (_, inputs, expected) => {
    const { last, paths } = run(inputs);
    expect(paths).toEqual(expected);
    // A finished or dropped path leaves nothing behind.
    if (inputs.at(-1) === FINISH || expected.length > 0) expect(last.draft.nodes).toEqual([]);
  });

  it("shows the node being pulled while the button is down, and lets go of it on release", () => {
    const pressed = run([...click(0, 0), { type: "press", point: [100, 0] }, { type: "move", point: [90, 20] }]).last
      .draft;
    expect(pressed.pulling).toMatchObject({ index: 1, closing: false });
    expect(pressed.nodes[1]).toEqual({ point: [100, 0], inTangent: [10, -20], outTangent: [-10, 20] });
    // Back within the threshold, the node is a corner again.
    const back = penStep(pressed, { type: "move", point: [101, 1] }, limits).draft;
    expect(back.nodes[1]).toEqual(corner(100, 0));
    const released = penStep(back, { type: "release", point: [101, 1] }, limits);
    expect(released.path).toBeUndefined();
    expect(released.draft.pulling).toBeNull();
    // Moving without the button only moves the pointer.
    const hovered = penStep(released.draft, { type: "move", point: [300, 300] }, limits).draft;
    expect(hovered.nodes).toEqual(released.draft.nodes);
    expect(hovered.pointer).toEqual([300, 300]);
  });

  it("finishes the path with the node still held when Enter comes mid-drag", () => {
    const { paths } = run([
      ...click(0, 0),
      { type: "press", point: [100, 0] },
      { type: "move", point: [100, 40] },
      FINISH,
    ]);
    expect(paths).toEqual([
      { closed: false, nodes: [corner(0, 0), { point: [100, 0], inTangent: [0, -40], outTangent: [0, 40] }] },
    ]);
  });
});
