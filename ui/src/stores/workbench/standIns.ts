import { createElement, type ComponentType, type ReactElement } from 'react';
import { orderedList } from './orderedList';

// Screens an area shows in place of the workbench while the workbench cannot
// be used (the server no longer serves this version, say). The first one
// whose condition holds is drawn; with none, the workbench.

export interface WorkbenchStandIn {
  id: string;
  /** A hook: true while the screen must stand in for the workbench. */
  useShown: () => boolean;
  Component: ComponentType;
  /** Which wins when two hold, lowest first; registration order when equal. */
  order?: number;
}

const standIns = orderedList<WorkbenchStandIn>((s) => s.order ?? 0);

/** Areas register at start, before the first frame, so the hooks below are called in one order. */
export const registerWorkbenchStandIn = (standIn: WorkbenchStandIn): void => standIns.add(standIn);

/** The screen standing in for the workbench now, or null. */
export function useWorkbenchStandIn(): ReactElement | null {
  let shown: WorkbenchStandIn | null = null;
  for (const s of standIns.list()) {
    // Every hook runs on every render, so their number and order never change between renders.
    if (s.useShown() && !shown) shown = s;
  }
  return shown ? createElement(shown.Component) : null;
}
