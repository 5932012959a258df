import { useState } from 'react';
import { IconButton } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { Camera } from 'lucide-react';
import type { RequestTab } from '@/stores/requestTabs/model';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { ShownResponse } from '@/features/requests';
import { showNotification } from '@/stores/useNotificationStore';
import { saveSnapshotFromTab } from './snapshotActions';

const LIVE_KINDS = ['websocket', 'mqtt'];

/** "Save snapshot" in the header of a shown response; not for live connections or read-only tabs. */
export function SaveSnapshotButton({ tab, response }: { tab: RequestTab; response: ShownResponse }) {
  const [busy, setBusy] = useState(false);
  if (LIVE_KINDS.includes(tab.kind) || tab.meta?.readOnly) return null;
  const saved = !!tab.collectionId;
  const title = saved ? 'Save snapshot' : 'Save the request to a collection first';
  return (
    <Tooltip title={title}>
      <span>
        <IconButton
          size="small"
          aria-label="Save snapshot"
          disabled={!saved || busy}
          onClick={() => {
            setBusy(true);
            // The request as it is now: the panel keeps its drawing while the request is edited.
            const current = useRequestTabsStore.getState().tabs.find((t) => t.id === tab.id) ?? tab;
            saveSnapshotFromTab(current as unknown as Record<string, unknown>, response as unknown as Record<string, unknown>)
              .then(
                () => showNotification('Snapshot saved', 'success'),
                (err: unknown) => console.warn('Failed to save snapshot:', err),
              )
              .finally(() => setBusy(false));
          }}
        >
          <Camera size={15} />
        </IconButton>
      </span>
    </Tooltip>
  );
}
