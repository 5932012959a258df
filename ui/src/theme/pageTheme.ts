import type { ThemeMode } from './palette';

// A theme switch is drawn at once, with no colour easing from the old theme
// into the new one: the transitions the switch starts are finished before the
// frame that first shows it is drawn. The page is restyled once for it; a mark
// that stilled every transition while the switch was drawn cost a second
// restyle of the whole page as it came off.

/** Puts `mode` on the page's theme attribute; the transitions that starts end before the next frame is drawn. */
export function setPageTheme(mode: ThemeMode, doc: Document = document): void {
  const root = doc.documentElement;
  const changed = root.getAttribute('data-theme') !== mode;
  root.setAttribute('data-theme', mode);
  if (changed && typeof requestAnimationFrame === 'function') requestAnimationFrame(() => finishTransitions(doc));
}

/**
 * Finishes the transitions running in `scope` (the page, or an element and what it holds). Asking
 * for them brings the style up to date first, so those that change starts are among them.
 */
export function finishTransitions(scope: Document | Element): void {
  if (typeof scope.getAnimations !== 'function' || typeof CSSTransition === 'undefined') return;
  const running = 'documentElement' in scope ? scope.getAnimations() : scope.getAnimations({ subtree: true });
  for (const a of running) if (a instanceof CSSTransition) a.finish();
}
