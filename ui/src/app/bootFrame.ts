/*
 * The picture of the workbench's frame that the page shows while its code loads (index.html
 * carries it in `#boot-frame`, beside the root). It is derived from what the real components
 * draw (bootFrame.test.tsx renders the workbench and keeps bootFrame.html in step with it), so
 * it cannot drift from them, and it keeps only the frame: no text or value that comes from the
 * user's data (workspace and account in the header, the sidebar panel's items, open tabs).
 */

export const BOOT_FRAME_ID = 'boot-frame';

// Parts of the frame drawn whole: the activity bar's entries, the welcome screen.
// Parts drawn empty: what they hold is the user's data or the toolkit's controls.
// Left out: a part whose size comes from the toolkit's control inside it (the theme switch
// under the sidebar), which an empty copy would draw at another height, and the resize handle.
const LEFT_OUT = ['brx-sidebar-foot', 'brx-sidebar-resize'];
const EMPTIED = ['brx-header', 'brx-sidebar-toolbar', 'brx-sidebar-panel-body', 'brx-tab-list', 'brx-tab-bar-tools', 'brx-tab-bar-end'];
const SVG_ATTRS = new Set(['xmlns', 'width', 'height', 'viewBox', 'fill', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin', 'd', 'cx', 'cy', 'r', 'x', 'y', 'x1', 'x2', 'y1', 'y2', 'rx', 'ry', 'points', 'class', 'opacity', 'transform', 'fill-rule', 'clip-rule', 'offset', 'stop-color', 'gradientUnits', 'gradientTransform', 'fill-opacity', 'stroke-opacity']);
// Of a frame element's own style, what sets its size (the sidebar column's width).
const SIZE_STYLE = /^(width|height|min-width|min-height|max-width|max-height)$/;

const escapeText = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeAttr = (s: string) => escapeText(s).replace(/"/g, '&quot;');

function frameClasses(el: Element): string | null {
  const cls = el.getAttribute('class') ?? '';
  if (!/(^|\s)brx-/.test(cls)) return null;
  return cls
    .split(/\s+/)
    .filter((c) => c.startsWith('brx-') || c.startsWith('is-'))
    .join(' ');
}

function svgMarkup(el: Element): string {
  const tag = el.tagName.toLowerCase() === 'lineargradient' ? 'linearGradient' : el.tagName;
  const attrs = [...el.attributes]
    .filter((a) => SVG_ATTRS.has(a.name))
    .map((a) => ` ${a.name}="${escapeAttr(a.value)}"`)
    .join('');
  const inner = [...el.children].map(svgMarkup).join('');
  return `<${tag}${attrs}>${inner}</${tag}>`;
}

function frameMarkup(el: Element): string {
  const tag = el.tagName.toLowerCase();
  if (tag === 'svg') return svgMarkup(el);
  const cls = frameClasses(el);
  // Only the frame's own elements (plain style rules) are drawn; the toolkit's controls are not.
  if (cls === null) return '';
  const classes = cls.split(' ');
  if (LEFT_OUT.some((c) => classes.includes(c))) return '';
  const style = (el.getAttribute('style') ?? '')
    .split(';')
    .map((d) => d.split(':').map((x) => x.trim()))
    .filter(([p, v]) => p && v && SIZE_STYLE.test(p))
    .map(([p, v]) => `${p}: ${v}`)
    .join('; ');
  const open = `<${tag} class="${escapeAttr(cls)}"${style ? ` style="${escapeAttr(style)}"` : ''}>`;
  if (EMPTIED.some((c) => classes.includes(c))) return `${open}</${tag}>`;
  let inner = '';
  for (const node of el.childNodes) {
    if (node.nodeType === 3) inner += escapeText(node.textContent ?? '');
    else if (node.nodeType === 1) inner += frameMarkup(node as Element);
  }
  return `${open}${inner}</${tag}>`;
}

/** The frame's picture, from the workbench as drawn (the `.brx-app` element). */
export function bootFrameOf(app: Element): string {
  return frameMarkup(app);
}

/** Takes the picture away once the page has drawn its own first frame (or its error screen). */
export function removeBootFrame(): void {
  document.getElementById(BOOT_FRAME_ID)?.remove();
}
