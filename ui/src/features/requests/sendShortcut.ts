import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { kindCanSend } from '@/stores/tabKinds/registry';

// Control+Enter is listened for from the start, while the send pipeline's code (the script
// sandbox, the formatting of answers) loads with the first request view or the first send.

/** Control+Enter anywhere sends the active tab (not Meta, not in a read-only tab). */
export function installSendShortcut(): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' || !e.ctrlKey || e.metaKey) return;
    const tab = useRequestTabsStore.getState().getActiveTab();
    if (!tab || !kindCanSend(tab.kind) || tab.meta?.readOnly) return;
    e.preventDefault();
    e.stopPropagation();
    void import('./sendService').then((m) => m.sendTab(tab));
  };
  window.addEventListener('keydown', onKey, true);
  return () => window.removeEventListener('keydown', onKey, true);
}
