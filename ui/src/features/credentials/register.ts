import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import { lazyView } from '@/components/lazyView';

const StoreNotice = lazyView(() => import('./StoreNotice'), 'StoreNotice');

/** Where secrets are kept, said once when it is not the desktop keyring. */
export function register(): void {
  registerWorkbenchOverlay({ id: 'credential-store-notice', Component: StoreNotice, place: 'banner', order: -10 });
}
