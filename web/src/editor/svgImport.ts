// SVG to Lottie shapes: each drawn element (path, rect, circle, ellipse,
// line, polyline, polygon) becomes one shape group with its paths, fill and
// stroke, with every transform baked into the path points. Text, images,
// gradients, clip paths, masks and CSS style sheets are not read; they are
// counted as skipped.

import svgpath from "svgpath";
import { hexToRgba, identityGroupTransform } from "./layers";
import type { PathNode } from "./paths";
import { toLottiePath } from "./paths";

interface XmlElement {
  name: string;
  attributes: Record<string, string>;
  children: XmlElement[];
}

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };

function decode(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (whole, code: string) => {
    if (code[0] === "#")
      return String.fromCodePoint(
        code[1] === "x" || code[1] === "X" ? parseInt(code.slice(2), 16) : parseInt(code.slice(1), 10),
      );
    return ENTITIES[code] ?? whole;
  });
}

/** Reads the element structure of an XML document; text content is not kept. */
export function parseXml(source: string): XmlElement | null {
  const text = source
    .replace(/<!--[\s\S]*?-->/g, "")
    .replace(/<\?[\s\S]*?\?>/g, "")
    .replace(/<!DOCTYPE[^>[]*(\[[\s\S]*?\])?\s*>/gi, "")
    .replace(/<!\[CDATA\[[\s\S]*?\]\]>/g, "");
  const root: XmlElement = { name: "#document", attributes: {}, children: [] };
  const stack = [root];
  const tag = /<(\/?)([A-Za-z_][\w:.-]*)((?:\s+[^\s=/>]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/?)>/g;
  for (let match = tag.exec(text); match; match = tag.exec(text)) {
    const [, closing, name, attributeText, selfClosing] = match;
    if (closing) {
      // Close up to the matching element; stray closers are ignored.
      const at = stack.map((e) => e.name).lastIndexOf(name);
      if (at > 0) stack.length = at;
      continue;
    }
    const attributes: Record<string, string> = {};
    for (const a of attributeText.matchAll(/([^\s=/>]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g))
      attributes[a[1]] = decode(a[2] ?? a[3] ?? "");
    const element: XmlElement = { name, attributes, children: [] };
    stack[stack.length - 1].children.push(element);
    if (!selfClosing) stack.push(element);
  }
  return root.children[0] ?? null;
}

const NAMED: Record<string, string> = {
  black: "#000000",
  white: "#FFFFFF",
  red: "#FF0000",
  green: "#008000",
  blue: "#0000FF",
  yellow: "#FFFF00",
  orange: "#FFA500",
  purple: "#800080",
  gray: "#808080",
  grey: "#808080",
  silver: "#C0C0C0",
  navy: "#000080",
  teal: "#008080",
  lime: "#00FF00",
  aqua: "#00FFFF",
  cyan: "#00FFFF",
  magenta: "#FF00FF",
  fuchsia: "#FF00FF",
  maroon: "#800000",
  olive: "#808000",
  pink: "#FFC0CB",
  brown: "#A52A2A",
  gold: "#FFD700",
  indigo: "#4B0082",
  violet: "#EE82EE",
  currentcolor: "#000000",
};

/** An SVG paint as "#RRGGBB" plus alpha, "none", or null when this importer cannot read it. */
function paintOf(value: string | undefined): { color: string; alpha: number } | "none" | null {
  if (value === undefined) return null;
  const v = value.trim().toLowerCase();
  if (v === "none" || v === "transparent") return "none";
  if (/^#[0-9a-f]{3}$/.test(v)) return { color: `#${v[1]}${v[1]}${v[2]}${v[2]}${v[3]}${v[3]}`.toUpperCase(), alpha: 1 };
  if (/^#[0-9a-f]{6}$/.test(v)) return { color: v.toUpperCase(), alpha: 1 };
  const rgb = v.match(/^rgba?\(\s*([\d.]+%?)\s*[, ]\s*([\d.]+%?)\s*[, ]\s*([\d.]+%?)\s*(?:[,/]\s*([\d.]+%?)\s*)?\)$/);
  if (rgb) {
    const channel = (c: string) =>
      Math.round(Math.min(255, c.endsWith("%") ? (parseFloat(c) / 100) * 255 : parseFloat(c)));
    const alpha = rgb[4] === undefined ? 1 : rgb[4].endsWith("%") ? parseFloat(rgb[4]) / 100 : parseFloat(rgb[4]);
    return {
      color: `#${[rgb[1], rgb[2], rgb[3]].map((c) => channel(c).toString(16).padStart(2, "0")).join("")}`.toUpperCase(),
      alpha,
    };
  }
  return NAMED[v] ? { color: NAMED[v], alpha: 1 } : null;
}

interface Style {
  fill: { color: string; alpha: number } | "none";
  stroke: { color: string; alpha: number } | "none";
  strokeWidth: number;
  opacity: number;
  fillOpacity: number;
  strokeOpacity: number;
  lineCap: number;
  lineJoin: number;
  transform: string;
}

const PAINT_PROPERTIES = [
  "fill",
  "stroke",
  "stroke-width",
  "opacity",
  "fill-opacity",
  "stroke-opacity",
  "stroke-linecap",
  "stroke-linejoin",
  "display",
  "visibility",
];
const LINE_CAPS: Record<string, number> = { butt: 1, round: 2, square: 3 };
const LINE_JOINS: Record<string, number> = { miter: 1, round: 2, bevel: 3 };

function declared(element: XmlElement): Record<string, string> {
  const values: Record<string, string> = {};
  for (const key of PAINT_PROPERTIES) if (element.attributes[key] !== undefined) values[key] = element.attributes[key];
  for (const part of (element.attributes.style ?? "").split(";")) {
    const [key, ...rest] = part.split(":");
    if (key && rest.length && PAINT_PROPERTIES.includes(key.trim())) values[key.trim()] = rest.join(":").trim();
  }
  return values;
}

function number(value: string | undefined, fallback = 0): number {
  const n = value === undefined ? NaN : parseFloat(value);
  return Number.isFinite(n) ? n : fallback;
}

function elementPath(element: XmlElement): string | null {
  const a = element.attributes;
  switch (element.name) {
    case "path":
      return a.d ?? null;
    case "rect": {
      const [x, y, w, h] = [number(a.x), number(a.y), number(a.width), number(a.height)];
      if (w <= 0 || h <= 0) return null;
      let rx = a.rx !== undefined ? number(a.rx) : a.ry !== undefined ? number(a.ry) : 0;
      let ry = a.ry !== undefined ? number(a.ry) : rx;
      rx = Math.min(rx, w / 2);
      ry = Math.min(ry, h / 2);
      if (rx <= 0 || ry <= 0) return `M${x} ${y}H${x + w}V${y + h}H${x}Z`;
      return `M${x + rx} ${y}H${x + w - rx}A${rx} ${ry} 0 0 1 ${x + w} ${y + ry}V${y + h - ry}A${rx} ${ry} 0 0 1 ${x + w - rx} ${y + h}H${x + rx}A${rx} ${ry} 0 0 1 ${x} ${y + h - ry}V${y + ry}A${rx} ${ry} 0 0 1 ${x + rx} ${y}Z`;
    }
    case "circle":
    case "ellipse": {
      const cx = number(a.cx);
      const cy = number(a.cy);
      const rx = element.name === "circle" ? number(a.r) : number(a.rx);
      const ry = element.name === "circle" ? number(a.r) : number(a.ry);
      if (rx <= 0 || ry <= 0) return null;
      return `M${cx - rx} ${cy}A${rx} ${ry} 0 1 0 ${cx + rx} ${cy}A${rx} ${ry} 0 1 0 ${cx - rx} ${cy}Z`;
    }
    case "line":
      return `M${number(a.x1)} ${number(a.y1)}L${number(a.x2)} ${number(a.y2)}`;
    case "polyline":
    case "polygon": {
      const values = (a.points ?? "")
        .trim()
        .split(/[\s,]+/)
        .map(Number)
        .filter(Number.isFinite);
      if (values.length < 4) return null;
      const pairs: string[] = [];
      for (let i = 0; i + 1 < values.length; i += 2) pairs.push(`${values[i]} ${values[i + 1]}`);
      return `M${pairs.join("L")}${element.name === "polygon" ? "Z" : ""}`;
    }
    default:
      return null;
  }
}

type Vec = [number, number];

/** Splits absolute, arc-free path data into subpaths of bezier nodes. */
function subpaths(d: string): Array<{ nodes: PathNode[]; closed: boolean }> {
  const result: Array<{ nodes: PathNode[]; closed: boolean }> = [];
  let current: { nodes: PathNode[]; closed: boolean } | null = null;
  let start: Vec = [0, 0];
  const last = () => current!.nodes[current!.nodes.length - 1];
  const lineTo = (p: Vec) => current!.nodes.push({ point: p, inTangent: [0, 0], outTangent: [0, 0] });
  const curveTo = (c1: Vec, c2: Vec, p: Vec) => {
    const prev = last();
    prev.outTangent = [c1[0] - prev.point[0], c1[1] - prev.point[1]];
    current!.nodes.push({ point: p, inTangent: [c2[0] - p[0], c2[1] - p[1]], outTangent: [0, 0] });
  };
  const path = svgpath(d).abs().unarc().unshort();
  if (path.err) throw new Error(path.err);
  path.iterate((segment, _index, x, y) => {
    const [command, ...args] = segment as [string, ...number[]];
    if (command === "M") {
      current = { nodes: [], closed: false };
      result.push(current);
      start = [args[0], args[1]];
      lineTo(start);
      return;
    }
    if (!current) {
      current = { nodes: [{ point: [x, y], inTangent: [0, 0], outTangent: [0, 0] }], closed: false };
      result.push(current);
    }
    if (command === "L") lineTo([args[0], args[1]]);
    else if (command === "H") lineTo([args[0], y]);
    else if (command === "V") lineTo([x, args[0]]);
    else if (command === "C") curveTo([args[0], args[1]], [args[2], args[3]], [args[4], args[5]]);
    else if (command === "Q") {
      const q: Vec = [args[0], args[1]];
      const p: Vec = [args[2], args[3]];
      curveTo(
        [x + (2 / 3) * (q[0] - x), y + (2 / 3) * (q[1] - y)],
        [p[0] + (2 / 3) * (q[0] - p[0]), p[1] + (2 / 3) * (q[1] - p[1])],
        p,
      );
    } else if (command === "Z" || command === "z") {
      const nodes = current.nodes;
      const end = nodes[nodes.length - 1];
      if (
        nodes.length > 1 &&
        Math.abs(end.point[0] - nodes[0].point[0]) < 1e-6 &&
        Math.abs(end.point[1] - nodes[0].point[1]) < 1e-6
      ) {
        nodes[0].inTangent = end.inTangent;
        nodes.pop();
      }
      current.closed = true;
      // A new segment after Z starts again at the subpath's start.
      current = { nodes: [{ point: [...start] as Vec, inTangent: [0, 0], outTangent: [0, 0] }], closed: false };
      result.push(current);
    }
  });
  return result.filter((s) => s.nodes.length > 1);
}

export interface SvgImport {
  width: number;
  height: number;
  groups: Array<Record<string, unknown>>;
  skipped: Record<string, number>;
}

const SKIPPED_CONTAINERS = new Set([
  "defs",
  "clipPath",
  "mask",
  "pattern",
  "symbol",
  "marker",
  "style",
  "script",
  "title",
  "desc",
  "metadata",
  "linearGradient",
  "radialGradient",
  "filter",
]);

/**
 * Converts SVG text; throws an Error with a readable message when it is no SVG.
 * With `fitWidth` the drawing is scaled into the points themselves (its
 * proportions kept), so the layer that holds it starts at 100 % scale.
 */
export function importSvg(source: string, fitWidth?: number): SvgImport {
  const svg = parseXml(source);
  if (!svg || svg.name.replace(/^.*:/, "") !== "svg") throw new Error("The text is not an SVG document.");
  const viewBox = (svg.attributes.viewBox ?? "")
    .trim()
    .split(/[\s,]+/)
    .map(Number);
  const hasViewBox = viewBox.length === 4 && viewBox.every(Number.isFinite) && viewBox[2] > 0 && viewBox[3] > 0;
  const ownWidth = number(svg.attributes.width, hasViewBox ? viewBox[2] : 300) || 300;
  const ownHeight = number(svg.attributes.height, hasViewBox ? viewBox[3] : 150) || 150;
  const fit = fitWidth === undefined ? 1 : fitWidth / ownWidth;
  const width = ownWidth * fit;
  const height = ownHeight * fit;
  const viewBoxTransform = hasViewBox
    ? `scale(${ownWidth / viewBox[2]} ${ownHeight / viewBox[3]}) translate(${-viewBox[0]} ${-viewBox[1]})`
    : "";
  const rootTransform = `${fit === 1 ? "" : `scale(${fit})`} ${viewBoxTransform}`.trim();

  const groups: Array<Record<string, unknown>> = [];
  const skipped: Record<string, number> = {};
  const skip = (what: string) => (skipped[what] = (skipped[what] ?? 0) + 1);

  const visit = (element: XmlElement, inherited: Style) => {
    const name = element.name.replace(/^.*:/, "");
    if (SKIPPED_CONTAINERS.has(name)) return;
    const own = declared(element);
    if (own.display === "none" || own.visibility === "hidden") return;
    const style: Style = { ...inherited };
    if (own.fill !== undefined) {
      const paint = paintOf(own.fill);
      if (paint) style.fill = paint;
      else skip("unreadable fill");
    }
    if (own.stroke !== undefined) {
      const paint = paintOf(own.stroke);
      if (paint) style.stroke = paint;
      else skip("unreadable stroke");
    }
    if (own["stroke-width"] !== undefined) style.strokeWidth = number(own["stroke-width"], style.strokeWidth);
    if (own.opacity !== undefined) style.opacity = inherited.opacity * Math.min(1, Math.max(0, number(own.opacity, 1)));
    if (own["fill-opacity"] !== undefined) style.fillOpacity = Math.min(1, Math.max(0, number(own["fill-opacity"], 1)));
    if (own["stroke-opacity"] !== undefined)
      style.strokeOpacity = Math.min(1, Math.max(0, number(own["stroke-opacity"], 1)));
    if (own["stroke-linecap"] !== undefined) style.lineCap = LINE_CAPS[own["stroke-linecap"].trim()] ?? style.lineCap;
    if (own["stroke-linejoin"] !== undefined)
      style.lineJoin = LINE_JOINS[own["stroke-linejoin"].trim()] ?? style.lineJoin;
    if (element.attributes.transform) style.transform = `${inherited.transform} ${element.attributes.transform}`.trim();

    if (name === "svg" || name === "g" || name === "a" || name === "switch") {
      for (const child of element.children) visit(child, style);
      return;
    }
    const d = elementPath(element);
    if (d === null) {
      skip(name);
      return;
    }
    let parts;
    try {
      const parsed = svgpath(d);
      if (parsed.err) throw new Error(parsed.err);
      parts = subpaths(parsed.transform(style.transform).toString());
    } catch {
      skip(`${name} with unreadable path data`);
      return;
    }
    if (parts.length === 0) return;
    const items: Array<Record<string, unknown>> = parts.map((p, i) => ({
      ty: "sh",
      nm: `Path ${i + 1}`,
      d: 1,
      ks: { a: 0, k: toLottiePath(p.nodes, p.closed) },
    }));
    // Scale of the baked transform, for stroke widths.
    const probe = svgpath(svgpath("M0 0L1 0M0 0L0 1").transform(style.transform).abs().toString())
      .segments as number[][];
    const scale = Math.sqrt(
      Math.abs(
        (probe[1][1] - probe[0][1]) * (probe[3][2] - probe[2][2]) -
          (probe[1][2] - probe[0][2]) * (probe[3][1] - probe[2][1]),
      ),
    );
    if (style.stroke !== "none" && style.strokeWidth > 0) {
      items.push({
        ty: "st",
        nm: "Stroke",
        c: { a: 0, k: [...hexToRgba(style.stroke.color).slice(0, 3), 1] },
        o: { a: 0, k: Math.round(style.stroke.alpha * style.strokeOpacity * style.opacity * 100) },
        w: { a: 0, k: style.strokeWidth * (scale || 1) },
        lc: style.lineCap,
        lj: style.lineJoin,
        ml: 4,
        bm: 0,
      });
    }
    if (style.fill !== "none") {
      items.push({
        ty: "fl",
        nm: "Fill",
        c: { a: 0, k: [...hexToRgba(style.fill.color).slice(0, 3), 1] },
        o: { a: 0, k: Math.round(style.fill.alpha * style.fillOpacity * style.opacity * 100) },
        r: element.attributes["fill-rule"] === "evenodd" ? 2 : 1,
        bm: 0,
      });
    }
    if (items.length === parts.length) return; // neither fill nor stroke: nothing visible
    items.push(identityGroupTransform());
    groups.push({ ty: "gr", nm: element.attributes.id ?? name, it: items, np: items.length - 1, bm: 0 });
  };

  visit(svg, {
    fill: { color: "#000000", alpha: 1 },
    stroke: "none",
    strokeWidth: 1,
    opacity: 1,
    fillOpacity: 1,
    strokeOpacity: 1,
    lineCap: 1,
    lineJoin: 1,
    transform: rootTransform,
  });
  // SVG paints later elements on top; Lottie lists the top item first.
  groups.reverse();
  return { width, height, groups, skipped };
}
