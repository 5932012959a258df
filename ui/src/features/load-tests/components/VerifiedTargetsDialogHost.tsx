import { Suspense } from 'react';
import { create } from 'zustand';
import { lazyView } from '@/components/lazyView';

const VerifiedTargetsDialog = lazyView(() => import('./VerifiedTargetsDialog'), 'VerifiedTargetsDialog');

const useDialog = create<{ open: boolean }>()(() => ({ open: false }));

/** Opens the "Verified targets" dialog (the application menu's entry). */
export const openVerifiedTargets = () => useDialog.setState({ open: true });

/** Where the dialog lives, outside the menu that opens it; nothing is loaded until it opens. */
export function VerifiedTargetsDialogHost() {
  const open = useDialog((s) => s.open);
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <VerifiedTargetsDialog open onClose={() => useDialog.setState({ open: false })} />
    </Suspense>
  );
}
