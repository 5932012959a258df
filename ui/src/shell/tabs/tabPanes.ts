// The kept panes of the main area: each open tab that was shown lately keeps
// its view mounted in a container of its own, and only the shown tab's
// container is in the document. A hidden pane does no layout and cannot be
// reached by a query of the page; what the document forgets when a node
// leaves it (the scroll offsets, which field had the focus) is given back
// when the pane is shown again.

/** How many tabs keep their view mounted: the shown one and the most recently shown before it. */
export const KEPT_TAB_PANES = 50;

/** The ids of the panes to keep: `active` first, then the others by last use, only of open tabs, at most `limit`. */
export function keptPanes(recent: readonly string[], active: string | null, open: ReadonlySet<string>, limit = KEPT_TAB_PANES): string[] {
  const out = active && open.has(active) ? [active] : [];
  for (const id of recent) {
    if (out.length >= limit) break;
    if (id !== active && open.has(id)) out.push(id);
  }
  return out;
}

interface PutAway {
  scrolls: [Element, number, number][];
}

const putAway = new WeakMap<HTMLElement, PutAway>();
const scrolled = new WeakMap<HTMLElement, Set<Element>>();
const lastFocused = new WeakMap<HTMLElement, HTMLElement>();

/**
 * A pane's container. The elements scrolled in it are noted as they scroll, so
 * putting it away reads only those; the field last focused in it is noted as
 * it takes the focus, and has it again when the pane is shown.
 */
export function createPane(doc: Document = document): HTMLElement {
  const pane = doc.createElement('div');
  // Its size is the main area's, never its content's: held so, a shown pane is laid out and painted
  // on its own, without the frame around it (its menus and popups are drawn outside it, in the body).
  pane.style.cssText = 'flex:1;min-height:0;display:flex;flex-direction:column;contain:strict';
  const seen = new Set<Element>();
  scrolled.set(pane, seen);
  pane.addEventListener('scroll', (e) => e.target instanceof Element && seen.add(e.target), { capture: true, passive: true });
  pane.addEventListener('focusin', (e) => e.target instanceof HTMLElement && lastFocused.set(pane, e.target));
  return pane;
}

function noteState(pane: HTMLElement): void {
  const scrolls: [Element, number, number][] = [];
  for (const el of scrolled.get(pane) ?? []) {
    if (!pane.contains(el)) scrolled.get(pane)?.delete(el);
    else if (el.scrollTop || el.scrollLeft) scrolls.push([el, el.scrollTop, el.scrollLeft]);
  }
  putAway.set(pane, { scrolls });
}

function restoreState(pane: HTMLElement): void {
  const state = putAway.get(pane);
  putAway.delete(pane);
  for (const [el, top, left] of state?.scrolls ?? []) {
    if (!pane.contains(el)) continue;
    el.scrollTop = top;
    el.scrollLeft = left;
  }
  const focused = lastFocused.get(pane);
  if (!state || !focused) return;
  // The field gets the focus back once the switch's frame is drawn: focusing it here, while the
  // switch is still being drawn, would lay out the whole page once more inside the click.
  afterNextFrame(() => {
    if (pane.isConnected && pane.contains(focused) && focusIsFree(pane.ownerDocument)) focused.focus({ preventScroll: true });
  });
}

function afterNextFrame(run: () => void): void {
  if (typeof requestAnimationFrame !== 'function') return void setTimeout(run, 0);
  requestAnimationFrame(() => setTimeout(run, 0));
}

/** Focus goes back into a shown pane unless the user put it somewhere on purpose (a field, a chip reached by keyboard). */
function focusIsFree(doc: Document): boolean {
  const el = doc.activeElement;
  if (!el || el === doc.body) return true;
  return el.getAttribute('role') === 'tab' && !el.matches(':focus-visible');
}

/** Puts `pane` into `host` in place of the pane shown there; a pane already shown stays as it is. */
export function showPane(host: HTMLElement, pane: HTMLElement): void {
  if (pane.parentNode === host && host.childNodes.length === 1) return;
  for (const old of [...host.children]) {
    if (old === pane || !(old instanceof HTMLElement)) continue;
    noteState(old);
    old.remove();
  }
  if (pane.parentNode !== host) host.appendChild(pane);
  restoreState(pane);
}

/** Takes `pane` out of the document, noting what it loses. */
export function hidePane(pane: HTMLElement): void {
  if (!pane.parentNode) return;
  noteState(pane);
  pane.remove();
}
