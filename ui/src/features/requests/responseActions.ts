import type { ComponentType } from 'react';
import type { RequestTab } from '@/stores/requestTabs/model';
import type { ShownResponse } from './useResponseStore';

// Buttons that other areas add to the header of a shown response (the
// snapshots' "Save snapshot", for one), after the status, time and size.

export interface ResponseAction {
  id: string;
  /** Draws the action for a tab and the response it shows; it may draw nothing. */
  Component: ComponentType<{ tab: RequestTab; response: ShownResponse }>;
}

const actions: ResponseAction[] = [];

export function registerResponseAction(action: ResponseAction): void {
  const i = actions.findIndex((a) => a.id === action.id);
  if (i >= 0) actions[i] = action;
  else actions.push(action);
}

export const responseActions = (): readonly ResponseAction[] => actions;
