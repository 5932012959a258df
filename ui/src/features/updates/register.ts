import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import type { RegistrationContext } from '@/stores/workbench/registration';
import { lazyView } from '@/components/lazyView';
import { startUpdater } from './updateService';

const UpdateDialog = lazyView(() => import('./UpdateDialog'), 'UpdateDialog');
const UpdateToast = lazyView(() => import('./UpdateToast'), 'UpdateToast');

/** The update dialog and progress toast on every face, and the updater's start. */
export function register({ setStartupStep }: RegistrationContext): void {
  registerWorkbenchOverlay({ id: 'update-dialog', Component: UpdateDialog, place: 'app', order: 20 });
  registerWorkbenchOverlay({ id: 'update-toast', Component: UpdateToast, place: 'app', order: 21 });
  setStartupStep('startUpdater', startUpdater);
}
