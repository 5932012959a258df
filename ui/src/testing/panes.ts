import { within } from '@testing-library/react';
import { shownPane } from '@/shell/tabs/tabPanes';

// Hidden tabs keep their panes in the document (inert), so a query of the whole
// page finds their fields too; a test meaning the shown tab's field asks these.

/** Queries within the shown tab's pane; fails when no tab is shown. */
export function inShownPane() {
  const pane = shownPane();
  if (!pane) throw new Error('no tab pane is shown');
  return within(pane);
}

/** The elements of `found` a user can reach: those in no inert container (a hidden tab's pane). */
export function reachable<T extends Element>(found: T[]): T[] {
  return found.filter((el) => !el.closest('[inert]'));
}
