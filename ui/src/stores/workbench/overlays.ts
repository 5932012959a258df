import type { ComponentType } from 'react';
import { orderedList } from './orderedList';

// Pieces that areas keep mounted on a face of the application root: their
// dialogs, toasts and banners. A "workbench" piece is drawn only while the
// workbench shows; an "app" piece on every face (the sign-in screen too);
// a "banner" piece in the workbench between the header and the columns.

export type OverlayPlace = 'workbench' | 'app' | 'banner';

export interface WorkbenchOverlay {
  id: string;
  Component: ComponentType;
  /** Where it is mounted; "workbench" when not given. */
  place?: OverlayPlace;
  /** Drawing order among the pieces of its place, lowest first; registration order when equal. */
  order?: number;
}

const overlays = orderedList<WorkbenchOverlay>((o) => o.order ?? 0);

export const registerWorkbenchOverlay = (overlay: WorkbenchOverlay): void => overlays.add(overlay);
export const listWorkbenchOverlays = (place: OverlayPlace = 'workbench'): WorkbenchOverlay[] =>
  overlays.list().filter((o) => (o.place ?? 'workbench') === place);
