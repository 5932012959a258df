import { finishTransitions } from '@/theme/pageTheme';

// The kept panes of the main area: each open tab that was shown lately keeps
// its view mounted in a container of its own, and every kept container stays
// in the document, stacked in the main area. A hidden pane is skipped by the
// browser's rendering (its style and layout are kept as they were, not thrown
// away, so showing it again is cheap; its scroll offsets stay too) and is inert:
// no focus, no pointer, no find-in-page, out of the accessibility tree. Inert
// takes the focus out of a pane as it is hidden; the field that had it gets it
// back when the pane is shown again.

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

/** Marks a kept pane's container; a hidden one is also `inert`. */
export const PANE_ATTRIBUTE = 'data-tab-pane';

const lastFocused = new WeakMap<HTMLElement, HTMLElement>();

/** The host the panes are stacked in: each pane fills it, so all keep one size and a shown pane's layout stays valid. */
export function createPaneHost(doc: Document = document): HTMLElement {
  const host = doc.createElement('div');
  host.style.cssText = 'position:relative;flex:1;min-height:0;display:flex;flex-direction:column';
  return host;
}

/** A pane's container, hidden until shown; the field last focused in it is noted as it takes the focus. */
export function createPane(doc: Document = document): HTMLElement {
  const pane = doc.createElement('div');
  // Its size is the main area's, never its content's: held so, a shown pane is laid out and painted
  // on its own, without the frame around it (its menus and popups are drawn outside it, in the body).
  pane.style.cssText = 'position:absolute;inset:0;display:flex;flex-direction:column;contain:strict';
  pane.setAttribute(PANE_ATTRIBUTE, '');
  conceal(pane);
  pane.addEventListener('focusin', (e) => e.target instanceof HTMLElement && lastFocused.set(pane, e.target));
  return pane;
}

function conceal(pane: HTMLElement): void {
  pane.setAttribute('inert', '');
  pane.style.setProperty('content-visibility', 'hidden');
}

/** The shown tab's pane in `doc`, if a tab is shown: what a query meant for the shown tab's fields searches in. */
export function shownPane(doc: Document = document): HTMLElement | null {
  return doc.querySelector<HTMLElement>(`[${PANE_ATTRIBUTE}]:not([inert])`);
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

/** Shows `pane` in `host` and hides the pane shown there before; a pane already shown stays as it is. */
export function showPane(host: HTMLElement, pane: HTMLElement): void {
  if (pane.parentNode === host && !pane.hasAttribute('inert')) return;
  for (const other of host.children) {
    if (other !== pane && other instanceof HTMLElement && !other.hasAttribute('inert')) conceal(other);
  }
  // A new pane is put in place before its content is first laid out, so its fields measure and take focus in the document.
  const fresh = pane.parentNode !== host;
  if (fresh) host.appendChild(pane);
  pane.removeAttribute('inert');
  pane.style.removeProperty('content-visibility');
  // Its style was kept as it was while hidden: what changed meanwhile (a theme switch) is drawn at once, not eased into.
  if (!fresh && typeof requestAnimationFrame === 'function') requestAnimationFrame(() => finishTransitions(pane));
  const focused = lastFocused.get(pane);
  if (fresh || !focused) return;
  // The field gets the focus back once the switch's frame is drawn: focusing it here, while the
  // switch is still being drawn, would lay out the whole page once more inside the click.
  afterNextFrame(() => {
    if (pane.isConnected && !pane.hasAttribute('inert') && pane.contains(focused) && focusIsFree(pane.ownerDocument)) focused.focus({ preventScroll: true });
  });
}

/** Hides `pane` where it stands. */
export function hidePane(pane: HTMLElement): void {
  if (!pane.hasAttribute('inert')) conceal(pane);
}
