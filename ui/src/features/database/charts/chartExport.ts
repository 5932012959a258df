// A drawn chart saved as an SVG file or copied as a PNG image.
const SVG_NS = 'http://www.w3.org/2000/svg';

export interface ChartExportDeps {
  save(options: { defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>;
  writeTextFile(path: string, contents: string): Promise<void>;
  notify(kind: 'success' | 'error', message: string): void;
}

export function svgFileText(svg: SVGSVGElement): string {
  const copy = svg.cloneNode(true) as SVGSVGElement;
  if (!copy.getAttribute('xmlns')) copy.setAttribute('xmlns', SVG_NS);
  return `<?xml version="1.0" encoding="UTF-8"?>\n${new XMLSerializer().serializeToString(copy)}`;
}

export async function exportChartSvg(svg: SVGSVGElement | null, deps: ChartExportDeps): Promise<void> {
  if (!svg) {
    deps.notify('error', 'Nothing to export yet');
    return;
  }
  const path = await deps.save({ defaultPath: 'chart.svg', filters: [{ name: 'SVG', extensions: ['svg'] }] });
  if (!path) return;
  try {
    await deps.writeTextFile(path, svgFileText(svg));
    deps.notify('success', `Exported chart to ${path}`);
  } catch (err) {
    deps.notify('error', `Failed to export SVG: ${err instanceof Error ? err.message : String(err)}`);
  }
}

function chartSize(svg: SVGSVGElement): { width: number; height: number } {
  const box = svg.getBoundingClientRect();
  const attr = (name: string) => Number(svg.getAttribute(name)) || 0;
  const width = box.width || attr('width') || 600;
  const height = box.height || attr('height') || 300;
  return { width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)) };
}

/** Colour variables do not resolve inside an image: the copy carries the values the page computed. */
function withResolvedColours(text: string): string {
  const style = getComputedStyle(document.documentElement);
  return text.replace(/var\((--[a-z0-9-]+)\)/g, (whole, name: string) => style.getPropertyValue(name).trim() || whole);
}

export async function copyChartPng(svg: SVGSVGElement | null, notify: ChartExportDeps['notify']): Promise<void> {
  if (!svg) {
    notify('error', 'Nothing to copy yet');
    return;
  }
  try {
    const { width, height } = chartSize(svg);
    const copy = svg.cloneNode(true) as SVGSVGElement;
    copy.setAttribute('width', String(width));
    copy.setAttribute('height', String(height));
    copy.setAttribute('xmlns', SVG_NS);
    const text = withResolvedColours(new XMLSerializer().serializeToString(copy));
    const img = new Image();
    await new Promise<void>((resolve, reject) => {
      img.onload = () => resolve();
      img.onerror = () => reject(new Error('Failed to rasterize chart'));
      img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`;
    });
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('Canvas unavailable');
    ctx.fillStyle = getComputedStyle(document.documentElement).getPropertyValue('--color-surface-0').trim() || '#ffffff';
    ctx.fillRect(0, 0, width, height);
    ctx.drawImage(img, 0, 0, width, height);
    const blob = await new Promise<Blob>((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('Failed to encode PNG'))), 'image/png'));
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
    notify('success', 'Copied chart PNG to clipboard');
  } catch (err) {
    notify('error', `Failed to copy PNG: ${err instanceof Error ? err.message : String(err)}`);
  }
}
