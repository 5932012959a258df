// The picture of the drawn diagram as an SVG document, and as a PNG at twice
// its size, handed to the webview's download.
import { downloadBlob } from '@/platform/download';
import { exportFrame, svgDocument, xmlAttribute, type DrawnNode } from '../model/exportModel';

function pageStyles(doc: Document): string {
  const out: string[] = [];
  for (const sheet of Array.from(doc.styleSheets)) {
    try {
      for (const rule of Array.from(sheet.cssRules)) out.push(rule.cssText);
    } catch {
      // A sheet of another origin cannot be read; the picture goes without it.
    }
  }
  return out.join('\n');
}

/** The theme's custom properties as they are now, so the picture keeps the colours of the theme shown. */
function themeVariables(doc: Document): string {
  const computed = getComputedStyle(doc.documentElement);
  const parts: string[] = [];
  for (let i = 0; i < computed.length; i++) {
    const name = computed[i];
    if (name.startsWith('--')) parts.push(`${name}:${computed.getPropertyValue(name)}`);
  }
  return parts.join(';');
}

/** The SVG text of the drawn viewport (`viewport` is the canvas's transformed layer). */
export function diagramSvg(viewport: HTMLElement, nodes: readonly DrawnNode[]): { svg: string; width: number; height: number } {
  const doc = viewport.ownerDocument;
  const frame = exportFrame(nodes);
  const copy = viewport.cloneNode(true) as HTMLElement;
  copy.style.transform = `translate(${frame.offsetX}px, ${frame.offsetY}px) scale(1)`;
  copy.style.transformOrigin = '0 0';
  const flow = viewport.closest('.react-flow');
  const surface = getComputedStyle(doc.documentElement).getPropertyValue('--color-surface-0').trim() || '#ffffff';
  const html = new XMLSerializer().serializeToString(copy);
  // The picture keeps the page's frame around the copy: the theme's attribute (whose rules the
  // dark theme's colours need), the diagram's own block and the canvas's class.
  const theme = doc.documentElement.getAttribute('data-theme') ?? 'light';
  const wrapped =
    `<div data-theme="${xmlAttribute(theme)}" style="${xmlAttribute(`${themeVariables(doc)};position:absolute;inset:0`)}">` +
    `<div class="brevane-diagram" style="position:absolute;inset:0">` +
    `<div class="${xmlAttribute(flow?.className ?? 'react-flow')}" style="width:100%;height:100%;position:absolute;inset:0">${html}</div></div></div>`;
  return { svg: svgDocument(frame, wrapped, surface, pageStyles(doc)), width: frame.width, height: frame.height };
}

export function exportSvg(viewport: HTMLElement, nodes: readonly DrawnNode[], schema: string): void {
  const { svg } = diagramSvg(viewport, nodes);
  downloadBlob(new Blob([svg], { type: 'image/svg+xml' }), `${schema}.svg`);
}

/** The PNG of the picture at scale 2; a document the webview cannot load as an image ends the export. */
export async function exportPng(viewport: HTMLElement, nodes: readonly DrawnNode[], schema: string): Promise<void> {
  const { svg, width, height } = diagramSvg(viewport, nodes);
  const img = new Image();
  img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  try {
    await img.decode();
  } catch {
    throw new Error('failed to rasterize diagram');
  }
  const canvas = document.createElement('canvas');
  canvas.width = width * 2;
  canvas.height = height * 2;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('failed to rasterize diagram');
  ctx.scale(2, 2);
  ctx.drawImage(img, 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('failed to rasterize diagram');
  downloadBlob(blob, `${schema}.png`);
}
