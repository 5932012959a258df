// The picture of an export: the box that holds the drawn nodes (and at least
// the first 800 × 600), the margin around it, and the SVG document that
// wraps a copy of the drawn viewport.
import { FALLBACK_SIZE } from './diagramModel';

export const EXPORT_MARGIN = 40;
export const EXPORT_MIN = 200;

export interface DrawnNode {
  x: number;
  y: number;
  width?: number;
  height?: number;
}

export interface ExportFrame {
  /** Where the copy of the viewport is moved to: the box starts at the margin. */
  offsetX: number;
  offsetY: number;
  width: number;
  height: number;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The smallest box that holds every node (and `start`, when given), or null for no node and no start. */
export function nodesBox(nodes: readonly DrawnNode[], start: Box | null = null): Box | null {
  if (nodes.length === 0 && !start) return null;
  let minX = start ? start.x : Infinity;
  let minY = start ? start.y : Infinity;
  let maxX = start ? start.x + start.width : -Infinity;
  let maxY = start ? start.y + start.height : -Infinity;
  for (const n of nodes) {
    minX = Math.min(minX, n.x);
    minY = Math.min(minY, n.y);
    maxX = Math.max(maxX, n.x + (n.width ?? FALLBACK_SIZE.width));
    maxY = Math.max(maxY, n.y + (n.height ?? FALLBACK_SIZE.height));
  }
  return { x: minX, y: minY, width: maxX - minX, height: maxY - minY };
}

export function exportFrame(nodes: readonly DrawnNode[]): ExportFrame {
  const box = nodesBox(nodes, { x: 0, y: 0, width: 800, height: 600 })!;
  const [minX, minY, maxX, maxY] = [box.x, box.y, box.x + box.width, box.y + box.height];
  return {
    offsetX: EXPORT_MARGIN - minX,
    offsetY: EXPORT_MARGIN - minY,
    width: Math.max(EXPORT_MIN, Math.ceil(maxX - minX + 2 * EXPORT_MARGIN)),
    height: Math.max(EXPORT_MIN, Math.ceil(maxY - minY + 2 * EXPORT_MARGIN)),
  };
}

/** Text for a double-quoted XML attribute. */
export const xmlAttribute = (text: string) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

/** Text as XML character data. */
const xmlText = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;');

/**
 * The SVG document: a foreign object holding an XHTML block of the picture's
 * size on the surface colour, with the page's style rules and, inside it, the
 * serialised copy of the viewport. It is well-formed XML, so a browser loads
 * it as an image.
 */
export function svgDocument(frame: ExportFrame, viewportXhtml: string, background: string, styles = ''): string {
  const { width, height } = frame;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
    `<foreignObject x="0" y="0" width="${width}" height="${height}">` +
    `<div xmlns="http://www.w3.org/1999/xhtml" style="${xmlAttribute(`width:${width}px;height:${height}px;position:relative;overflow:hidden;background:${background}`)}">` +
    (styles ? `<style>${xmlText(styles)}</style>` : '') +
    viewportXhtml +
    `</div></foreignObject></svg>`
  );
}
