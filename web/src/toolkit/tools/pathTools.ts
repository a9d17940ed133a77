import {
  compositionTime,
  defaultTransform,
  identityGroupTransform,
  isAnimatedProperty,
  layerTime,
  setPropertyKeyframe,
  shapeGroup,
  shapeLayer,
  summarizeShapes,
  type Easing,
} from "../../editor/layers";
import type { LottieLayer } from "../../editor/lottie";
import { addPenPathLayer, type PenPathOptions } from "../../editor/penPath";
import {
  type LottiePath,
  bendSegment,
  ellipsePath,
  fromLottiePath,
  insertNode,
  isLottiePath,
  rectanglePath,
  roundPath,
  smoothPath,
  starPath,
  toLottiePath,
  type PathNode,
} from "../../editor/paths";
import type { JsonSchema } from "../schema";
import { conflict, invalidInput, notFound, unsupported, type ToolDefinition } from "../types";
import {
  keyframeAtSchemas,
  assertFramesInComposition,
  assertUnlocked,
  colorSchema,
  findShapeItem,
  objectSchema,
  pointSchema,
  requireDocument,
  type EditorServices,
  type ShapeItemLocation,
} from "./common";

export const nodesSchema: JsonSchema = {
  type: "array",
  minItems: 2,
  maxItems: 2000,
  description: "The path's nodes in drawing order.",
  items: {
    type: "object",
    additionalProperties: false,
    required: ["point"],
    description: "One node.",
    properties: {
      point: pointSchema("[x, y] of the node in pixels."),
      inTangent: pointSchema(
        "[dx, dy] of the handle towards the previous node, relative to point; [0, 0] (a corner) when left out.",
      ),
      outTangent: pointSchema(
        "[dx, dy] of the handle towards the next node, relative to point; [0, 0] (a corner) when left out.",
      ),
    },
  },
};

export interface NodeInput {
  point: number[];
  inTangent?: number[];
  outTangent?: number[];
}

export function toNodes(nodes: NodeInput[]): PathNode[] {
  return nodes.map((n) => ({
    point: [n.point[0], n.point[1]],
    inTangent: n.inTangent ? [n.inTangent[0], n.inTangent[1]] : [0, 0],
    outTangent: n.outTangent ? [n.outTangent[0], n.outTangent[1]] : [0, 0],
  }));
}

function shapeOrThrow(services: EditorServices, shapeId: string): ShapeItemLocation {
  const { doc } = requireDocument(services.core);
  const found = findShapeItem(doc.animation, shapeId);
  if (!found) throw notFound(`No shape item has the id ${shapeId}.`);
  return found;
}

function describePath(item: Record<string, any>, layer: LottieLayer) {
  const ks = item.ks;
  if (ks?.a === 1 && Array.isArray(ks.k)) {
    return {
      animated: true,
      keyframes: ks.k.map((k: any) => ({
        frame: compositionTime(layer, k.t),
        ...fromLottiePath(Array.isArray(k.s) ? k.s[0] : k.s),
      })),
    };
  }
  return { animated: false, ...fromLottiePath(ks?.k) };
}

export function getPathNodesTool(services: EditorServices): ToolDefinition<{ shapeId: string }> {
  return {
    name: "get_path_nodes",
    readOnly: true,
    description:
      "Read a path's nodes: each node's point and its in and out tangents (handles relative to the point), and whether the path is closed; for an animated path, the nodes at every keyframe. Coordinates are in the layer's own pixels.",
    inputSchema: objectSchema(
      { shapeId: { type: "string", minLength: 1, description: "Id of the path item, as get_layer_detail lists it." } },
      ["shapeId"],
    ),
    examples: [{ shapeId: "S2" }],
    run({ shapeId }) {
      const found = shapeOrThrow(services, shapeId);
      if (found.item.ty !== "sh")
        throw conflict(`Shape ${shapeId} is not a path; convert it with convert_shape_to_path first.`);
      return { data: { shapeId, layerId: found.layer.ln, ...describePath(found.item, found.layer) } };
    },
  };
}

type PenPathInput = Omit<PenPathOptions, "nodes" | "closed"> & { nodes: NodeInput[]; closed?: boolean };

export function addPenPathTool(services: EditorServices): ToolDefinition<PenPathInput> {
  const { core } = services;
  return {
    name: "add_pen_path",
    description:
      "Add a shape layer holding one bezier path drawn through the given nodes, in composition pixels, with a stroke and/or a fill. It goes on top of the stack. Without fill or stroke it gets a 4 px black stroke. One undoable step.",
    inputSchema: objectSchema(
      {
        nodes: nodesSchema,
        closed: { type: "boolean", description: "True joins the last node back to the first; defaults to false." },
        name: { type: "string", minLength: 1, maxLength: 200, description: "Layer name shown in the layer list." },
        fill: colorSchema('Fill colour, "#RRGGBB" or "#RRGGBBAA"; no fill when left out.'),
        stroke: colorSchema(
          'Stroke colour, "#RRGGBB" or "#RRGGBBAA"; no stroke when left out unless there is no fill either.',
        ),
        strokeWidth: {
          type: "number",
          minimum: 0,
          maximum: 1000,
          description: "Stroke width in pixels; defaults to 4.",
        },
        inFrame: {
          type: "number",
          minimum: 0,
          maximum: 100000,
          description: "Frame where the layer starts; defaults to the animation's in frame.",
        },
        outFrame: {
          type: "number",
          minimum: 0,
          maximum: 100000,
          description: "Frame where the layer ends; defaults to the animation's out frame.",
        },
      },
      ["nodes"],
    ),
    examples: [
      {
        nodes: [{ point: [100, 500] }, { point: [500, 100], inTangent: [-150, 0] }],
        stroke: "#222222",
        strokeWidth: 8,
      },
      {
        nodes: [{ point: [0, 0] }, { point: [100, 0] }, { point: [50, 80] }],
        closed: true,
        fill: "#FF3366",
        name: "Triangle",
      },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const anim = doc.animation;
      const ip = input.inFrame ?? anim.ip;
      const op = input.outFrame ?? anim.op;
      if (op <= ip) throw invalidInput(`outFrame (${op}) must be after inFrame (${ip}).`);
      const { layer, historyIndex } = addPenPathLayer(core, {
        nodes: toNodes(input.nodes),
        closed: input.closed ?? false,
        name: input.name,
        fill: input.fill,
        stroke: input.stroke,
        strokeWidth: input.strokeWidth,
        inFrame: ip,
        outFrame: op,
      });
      return {
        data: {
          createdLayerId: layer.ln,
          pathId: layer.shapes[0].it[0].ln,
          shapes: summarizeShapes(layer.shapes),
          historyIndex,
        },
      };
    },
  };
}

interface PenToolInput {
  enabled: boolean;
  fill?: string;
  stroke?: string;
  strokeWidth?: number;
}

export function setPenToolTool({ core }: EditorServices): ToolDefinition<PenToolInput> {
  return {
    name: "set_pen_tool",
    description:
      "Switch the editor's stage tool for the user: enabled true turns on the interactive pen (a click places a corner node, a press and drag a smooth node, clicking the first node closes the path, Enter finishes an open path, Escape drops it; each finished path becomes a shape layer like add_pen_path makes), false goes back to selection. fill, stroke and strokeWidth set the paint of the paths the pen draws (at first a 4 px black stroke and no fill). Editor state, not an undo step; to draw a path yourself use add_pen_path.",
    inputSchema: objectSchema(
      {
        enabled: { type: "boolean", description: "True turns the pen on, false goes back to the selection tool." },
        fill: colorSchema(
          'Fill colour of the paths the pen draws, "#RRGGBB" or "#RRGGBBAA"; giving fill or stroke sets both, and the one left out is none.',
        ),
        stroke: colorSchema(
          'Stroke colour of the paths the pen draws, "#RRGGBB" or "#RRGGBBAA"; giving fill or stroke sets both, and the one left out is none.',
        ),
        strokeWidth: {
          type: "number",
          minimum: 0,
          maximum: 1000,
          description: "Stroke width in pixels of the paths the pen draws; unchanged when left out (4 at first).",
        },
      },
      ["enabled"],
    ),
    examples: [
      { enabled: true },
      { enabled: true, stroke: "#FF3366", strokeWidth: 6 },
      { enabled: true, fill: "#2266FFCC" },
      { enabled: false },
    ],
    run({ enabled, fill, stroke, strokeWidth }) {
      const style = core.penStyle;
      // The paint goes as a pair, as add_pen_path takes it: a colour left out beside one given is none.
      if (fill !== undefined || stroke !== undefined) {
        style.fill = fill ?? null;
        style.stroke = stroke ?? null;
      }
      if (strokeWidth !== undefined) style.strokeWidth = strokeWidth;
      core.setToolMode(enabled ? "pen" : "select", style);
      return { data: { mode: core.toolMode, penStyle: core.penStyle } };
    },
  };
}

/** A path's outline, static or at its first keyframe. */
function firstOutline(item: Record<string, any>): LottiePath | null {
  const path = isAnimatedProperty(item.ks) ? item.ks.k[0]?.s?.[0] : item.ks?.k;
  return isLottiePath(path) ? path : null;
}

interface PathNodesInput {
  shapeId: string;
  nodes: NodeInput[];
  closed?: boolean;
  frame?: number;
  easing?: Easing;
}

export function updatePathNodesTool(services: EditorServices): ToolDefinition<PathNodesInput> {
  const { core } = services;
  return {
    name: "update_path_nodes",
    description:
      "Replace a path's nodes (points and tangents, in the layer's own pixels) and optionally whether it is closed. Read them first with get_path_nodes. With frame, the nodes become a keyframe at that frame, so the path morphs between keyframes; every keyframe keeps the path's node count and closed state. One undoable step.",
    inputSchema: objectSchema(
      {
        shapeId: { type: "string", minLength: 1, description: "Id of the path item." },
        nodes: nodesSchema,
        closed: { type: "boolean", description: "True closes the path, false opens it; unchanged when left out." },
        ...keyframeAtSchemas("Frame at which to keyframe the nodes; they replace the static path when left out."),
      },
      ["shapeId", "nodes"],
    ),
    examples: [
      {
        shapeId: "S2",
        nodes: [{ point: [0, 0] }, { point: [120, 40], inTangent: [-40, 0], outTangent: [40, 0] }, { point: [240, 0] }],
      },
      {
        shapeId: "S2",
        nodes: [
          { point: [0, 0] },
          { point: [120, -60], inTangent: [-40, 0], outTangent: [40, 0] },
          { point: [240, 0] },
        ],
        frame: 20,
        easing: "easeInOut",
      },
    ],
    run({ shapeId, nodes, closed, frame, easing }) {
      const found = shapeOrThrow(services, shapeId);
      if (found.item.ty !== "sh")
        throw conflict(`Shape ${shapeId} is not a path; convert it with convert_shape_to_path first.`);
      assertUnlocked(services.core, found.layer.ln);
      if (easing !== undefined && frame === undefined)
        throw invalidInput("easing needs frame: it is the easing of a keyframe.");
      const current = firstOutline(found.item);
      const wasClosed = current?.c === true;
      if (frame === undefined && isAnimatedProperty(found.item.ks))
        throw conflict(`Path ${shapeId} has keyframes; give frame to set a keyframe.`);
      if (frame !== undefined) {
        assertFramesInComposition(requireDocument(core).doc.animation, [frame], (f) => `frame ${f} is`);
        // A morph pairs node with node, so every keyframe has the same nodes and closure.
        const count = current?.v.length ?? 0;
        if (nodes.length !== count) {
          throw conflict(
            `A morphing path keeps its node count: path ${shapeId} has ${count} nodes and the new ones ${nodes.length}. Change the count without frame first (or with edit_path_topology), then keyframe.`,
          );
        }
        if (closed !== undefined && closed !== wasClosed)
          throw conflict(
            `A morphing path keeps its closed state: path ${shapeId} is ${wasClosed ? "closed" : "open"}.`,
          );
      }
      const outline = toLottiePath(toNodes(nodes), closed ?? wasClosed);
      const historyIndex = core.change(frame === undefined ? "Edit path" : "Keyframe path", (draft) => {
        const item = findShapeItem(draft.animation, shapeId)!.item;
        if (frame === undefined) item.ks = { a: 0, k: outline };
        else
          setPropertyKeyframe(
            (item.ks ??= { a: 0, k: outline }),
            layerTime(found.layer, frame),
            [outline],
            easing ?? "easeInOut",
          );
      });
      return {
        data: {
          shapeId,
          layerId: found.layer.ln,
          ...describePath(findShapeItem(core.activeAnimation!, shapeId)!.item, found.layer),
          historyIndex,
        },
      };
    },
  };
}

function staticValue(item: Record<string, any>, key: string, shapeId: string): any {
  const p = item[key];
  if (p?.a === 1) throw unsupported(`Shape ${shapeId} is animated; only static shapes can be converted.`);
  return p?.k;
}

export function convertShapeToPathTool(services: EditorServices): ToolDefinition<{ shapeId: string }> {
  const { core } = services;
  return {
    name: "convert_shape_to_path",
    description:
      "Turn a rectangle, ellipse, star or polygon into a bezier path of the same look and the same id, so its nodes can be edited with update_path_nodes. One undoable step.",
    inputSchema: objectSchema(
      { shapeId: { type: "string", minLength: 1, description: "Id of the rectangle, ellipse, star or polygon item." } },
      ["shapeId"],
    ),
    examples: [{ shapeId: "S2" }],
    run({ shapeId }) {
      const found = shapeOrThrow(services, shapeId);
      const item = found.item;
      if (!["rc", "el", "sr"].includes(item.ty))
        throw conflict(`Shape ${shapeId} is not a rectangle, ellipse, star or polygon.`);
      assertUnlocked(services.core, found.layer.ln);
      const [cx, cy] = staticValue(item, "p", shapeId) ?? [0, 0];
      let path;
      if (item.ty === "rc") {
        const [w, h] = staticValue(item, "s", shapeId);
        path = rectanglePath(cx, cy, w, h, staticValue(item, "r", shapeId) ?? 0);
      } else if (item.ty === "el") {
        const [w, h] = staticValue(item, "s", shapeId);
        path = ellipsePath(cx, cy, w, h);
      } else {
        const roundness = [
          staticValue(item, "os", shapeId) ?? 0,
          item.sy === 1 ? (staticValue(item, "is", shapeId) ?? 0) : 0,
        ];
        if (roundness.some((r) => r !== 0))
          throw unsupported(`Star ${shapeId} has rounded points, which this editor cannot convert yet.`);
        path = starPath(
          cx,
          cy,
          Math.round(staticValue(item, "pt", shapeId)),
          staticValue(item, "or", shapeId),
          item.sy === 1 ? staticValue(item, "ir", shapeId) : null,
          staticValue(item, "r", shapeId) ?? 0,
        );
      }
      const rounded = roundPath(path);
      const historyIndex = core.change("Convert to path", (draft) => {
        const target = findShapeItem(draft.animation, shapeId)!;
        const replacement = {
          ty: "sh",
          nm: target.item.nm ?? "Path",
          ln: shapeId,
          d: target.item.d ?? 1,
          ks: { a: 0, k: rounded },
        };
        target.list.splice(target.list.indexOf(target.item), 1, replacement);
      });
      return {
        data: {
          shapeId,
          layerId: found.layer.ln,
          ...describePath(findShapeItem(core.activeAnimation!, shapeId)!.item, found.layer),
          historyIndex,
        },
      };
    },
  };
}

interface GroupTransformInput {
  shapeId: string;
  position?: number[];
  anchor?: number[];
  scale?: number[];
  rotation?: number;
  opacity?: number;
}

export function setShapeGroupTransformTool(services: EditorServices): ToolDefinition<GroupTransformInput> {
  const { core } = services;
  return {
    name: "set_shape_group_transform",
    description:
      "Set a shape group's own transform inside its layer: position and anchor (layer pixels), scale (percent), rotation (degrees) and opacity (percent). Static values only. One undoable step.",
    inputSchema: objectSchema(
      {
        shapeId: { type: "string", minLength: 1, description: "Id of the shape group." },
        position: pointSchema("[x, y] of the group in the layer's own pixels."),
        anchor: pointSchema("[x, y] point the group scales and rotates around, in the group's pixels."),
        scale: pointSchema("[x, y] scale in percent."),
        rotation: { type: "number", minimum: -36000, maximum: 36000, description: "Rotation in degrees, clockwise." },
        opacity: { type: "number", minimum: 0, maximum: 100, description: "Opacity in percent." },
      },
      ["shapeId"],
    ),
    examples: [
      { shapeId: "S1", position: [40, 0], rotation: 15 },
      { shapeId: "S1", scale: [50, 50], opacity: 60 },
    ],
    run(input) {
      const found = shapeOrThrow(services, input.shapeId);
      if (found.item.ty !== "gr") throw conflict(`Shape ${input.shapeId} is not a group.`);
      assertUnlocked(services.core, found.layer.ln);
      const keys: Array<[keyof GroupTransformInput, string]> = [
        ["position", "p"],
        ["anchor", "a"],
        ["scale", "s"],
        ["rotation", "r"],
        ["opacity", "o"],
      ];
      const given = keys.filter(([field]) => input[field] !== undefined);
      if (given.length === 0) throw invalidInput("Give at least one value to change.");
      const transform = (found.item.it as Array<Record<string, any>>).find((i) => i.ty === "tr");
      for (const [field, key] of given) {
        if (transform?.[key]?.a === 1)
          throw conflict(`${field} of group ${input.shapeId} has keyframes; this tool sets static values only.`);
      }
      const historyIndex = core.change("Group transform", (draft) => {
        const group = findShapeItem(draft.animation, input.shapeId)!.item;
        let tr = (group.it as Array<Record<string, any>>).find((i) => i.ty === "tr");
        if (!tr) {
          tr = identityGroupTransform();
          group.it.push(tr);
        }
        for (const [field, key] of given) tr[key] = { a: 0, k: input[field] };
      });
      const tr = (findShapeItem(core.activeAnimation!, input.shapeId)!.item.it as Array<Record<string, any>>).find(
        (i) => i.ty === "tr",
      )!;
      return {
        data: {
          shapeId: input.shapeId,
          layerId: found.layer.ln,
          transform: { position: tr.p?.k, anchor: tr.a?.k, scale: tr.s?.k, rotation: tr.r?.k, opacity: tr.o?.k },
          historyIndex,
        },
      };
    },
  };
}

// ----- freehand strokes and topology -----

function staticPathOrThrow(
  services: EditorServices,
  shapeId: string,
): ShapeItemLocation & { nodes: PathNode[]; closed: boolean } {
  const found = shapeOrThrow(services, shapeId);
  if (found.item.ty !== "sh")
    throw conflict(`Shape ${shapeId} is not a path; convert it with convert_shape_to_path first.`);
  if (found.item.ks?.a === 1) throw unsupported(`Path ${shapeId} is animated; this tool changes static paths only.`);
  assertUnlocked(services.core, found.layer.ln);
  return { ...found, ...fromLottiePath(found.item.ks?.k ?? { v: [] }) };
}

function savePath(services: EditorServices, shapeId: string, label: string, nodes: PathNode[], closed: boolean) {
  const historyIndex = services.core.change(label, (draft) => {
    findShapeItem(draft.animation, shapeId)!.item.ks = { a: 0, k: roundPath(toLottiePath(nodes, closed)) };
  });
  const found = findShapeItem(services.core.activeAnimation!, shapeId)!;
  return { data: { shapeId, layerId: found.layer.ln, ...describePath(found.item, found.layer), historyIndex } };
}

export function addPencilStrokeTool(
  services: EditorServices,
): ToolDefinition<{ points: number[][]; smoothing?: number; color?: string; width?: number; name?: string }> {
  const { core } = services;
  return {
    name: "add_pencil_stroke",
    description:
      "Draw a freehand stroke through points (composition pixels) as a new shape layer on top: a smooth open path with a round-capped stroke. smoothing 0 gives straight segments, 1 the roundest curve. One undoable step.",
    inputSchema: objectSchema(
      {
        points: {
          type: "array",
          minItems: 2,
          maxItems: 2000,
          items: pointSchema("[x, y] of one point of the stroke in composition pixels."),
          description: "The points the stroke passes through, in drawing order.",
        },
        smoothing: {
          type: "number",
          minimum: 0,
          maximum: 1,
          description: "How round the stroke is between points, from 0 to 1; defaults to 0.5.",
        },
        color: colorSchema('Stroke colour, "#RRGGBB" or "#RRGGBBAA"; defaults to "#111111".'),
        width: { type: "number", minimum: 0.1, maximum: 1000, description: "Stroke width in pixels; defaults to 6." },
        name: { type: "string", minLength: 1, maxLength: 200, description: "Layer name shown in the layer list." },
      },
      ["points"],
    ),
    examples: [
      {
        points: [
          [100, 400],
          [200, 300],
          [320, 360],
          [420, 220],
        ],
      },
      {
        points: [
          [0, 0],
          [50, 50],
        ],
        smoothing: 0,
        color: "#FF3366",
        width: 3,
        name: "Scribble",
      },
    ],
    run(input) {
      const { doc } = requireDocument(core);
      const nodes = smoothPath(
        input.points.map((p) => [p[0], p[1]] as [number, number]),
        input.smoothing ?? 0.5,
      );
      const anim = doc.animation;
      const historyIndex = core.change("Pencil stroke", (draft) => {
        const group = shapeGroup({
          shape: "rectangle",
          size: [0, 0],
          stroke: input.color ?? "#111111",
          strokeWidth: input.width ?? 6,
          cornerRadius: 0,
          points: 0,
        }) as Record<string, any>;
        group.nm = "Stroke group";
        group.it[0] = { ty: "sh", nm: "Pencil path", d: 1, ks: { a: 0, k: roundPath(toLottiePath(nodes, false)) } };
        draft.animation.layers.unshift(
          shapeLayer(draft.animation, {
            name: input.name ?? "Pencil stroke",
            ks: defaultTransform([0, 0]),
            shapes: [group],
          }),
        );
      });
      const layer = core.activeAnimation!.layers[0];
      return {
        data: {
          createdLayerId: layer.ln,
          pathId: layer.shapes[0].it[0].ln,
          shapes: summarizeShapes(layer.shapes),
          historyIndex,
        },
      };
    },
  };
}

export function bendPathSegmentTool(
  services: EditorServices,
): ToolDefinition<{ shapeId: string; segmentIndex: number; through: number[] }> {
  return {
    name: "bend_path_segment",
    description:
      "Bend one segment of a path so it curves through a point halfway along it, keeping its end nodes where they are. Segment n runs from node n to node n + 1 (the last segment of a closed path returns to node 0). One undoable step.",
    inputSchema: objectSchema(
      {
        shapeId: { type: "string", minLength: 1, description: "Id of the path item." },
        segmentIndex: {
          type: "integer",
          minimum: 0,
          maximum: 100000,
          description: "Index of the node the segment starts at, as get_path_nodes lists them.",
        },
        through: pointSchema("[x, y] the middle of the segment should pass through, in the layer's own pixels."),
      },
      ["shapeId", "segmentIndex", "through"],
    ),
    examples: [{ shapeId: "S2", segmentIndex: 0, through: [150, 40] }],
    run({ shapeId, segmentIndex, through }) {
      const path = staticPathOrThrow(services, shapeId);
      const bent = bendSegment(path.nodes, path.closed, segmentIndex, [through[0], through[1]]);
      if (!bent) throw notFound(`Path ${shapeId} has no segment ${segmentIndex}.`);
      return savePath(services, shapeId, "Bend segment", bent, path.closed);
    },
  };
}

type TopologyAction = "insertNode" | "deleteNode" | "open" | "close" | "reverse";

export function editPathTopologyTool(
  services: EditorServices,
): ToolDefinition<{ shapeId: string; action: TopologyAction; segmentIndex?: number; t?: number; nodeIndex?: number }> {
  return {
    name: "edit_path_topology",
    description:
      "Change a path's structure: insertNode splits segment segmentIndex at t (0 to 1) without changing the curve; deleteNode removes node nodeIndex; open removes the closing segment; close adds it; reverse flips the drawing direction. One undoable step.",
    inputSchema: objectSchema(
      {
        shapeId: { type: "string", minLength: 1, description: "Id of the path item." },
        action: {
          type: "string",
          enum: ["insertNode", "deleteNode", "open", "close", "reverse"],
          description: "What to change.",
        },
        segmentIndex: {
          type: "integer",
          minimum: 0,
          maximum: 100000,
          description: "For insertNode: the node index the segment starts at.",
        },
        t: {
          type: "number",
          minimum: 0,
          maximum: 1,
          description: "For insertNode: where along the segment, from 0 to 1; defaults to 0.5.",
        },
        nodeIndex: {
          type: "integer",
          minimum: 0,
          maximum: 100000,
          description: "For deleteNode: index of the node to remove.",
        },
      },
      ["shapeId", "action"],
    ),
    examples: [
      { shapeId: "S2", action: "insertNode", segmentIndex: 1, t: 0.25 },
      { shapeId: "S2", action: "deleteNode", nodeIndex: 3 },
      { shapeId: "S2", action: "close" },
    ],
    run({ shapeId, action, segmentIndex, t, nodeIndex }) {
      const path = staticPathOrThrow(services, shapeId);
      const needsSegment = action === "insertNode";
      if (needsSegment !== (segmentIndex !== undefined) || (t !== undefined && !needsSegment)) {
        throw invalidInput(
          needsSegment
            ? "insertNode needs segmentIndex (and optionally t)."
            : "segmentIndex and t are only for insertNode.",
        );
      }
      if ((action === "deleteNode") !== (nodeIndex !== undefined))
        throw invalidInput(
          action === "deleteNode" ? "deleteNode needs nodeIndex." : "nodeIndex is only for deleteNode.",
        );
      let nodes = path.nodes;
      let closed = path.closed;
      if (action === "insertNode") {
        const split = insertNode(nodes, closed, segmentIndex!, t ?? 0.5);
        if (!split) throw notFound(`Path ${shapeId} has no segment ${segmentIndex}.`);
        nodes = split;
      } else if (action === "deleteNode") {
        if (nodeIndex! >= nodes.length) throw notFound(`Path ${shapeId} has no node ${nodeIndex}.`);
        if (nodes.length <= 2) throw conflict(`Path ${shapeId} keeps at least 2 nodes.`);
        nodes = nodes.filter((_, i) => i !== nodeIndex);
      } else if (action === "open" || action === "close") {
        if (closed === (action === "close"))
          throw conflict(`Path ${shapeId} is already ${closed ? "closed" : "open"}.`);
        closed = action === "close";
      } else {
        nodes = [...nodes].reverse().map((n) => ({ point: n.point, inTangent: n.outTangent, outTangent: n.inTangent }));
      }
      return savePath(services, shapeId, "Edit path", nodes, closed);
    },
  };
}
