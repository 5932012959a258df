import { resolveSettings, settingsFor } from '@/services/send';
import { Box } from '@mui/material';
import { SettingsFields } from '@/components/settings/SettingsFields';
import type { RequestTab } from '@/stores/requestTabs/model';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { requestSources } from '../sendService';

// The Settings tab of a request: each setting with what the request would
// get without its own value, and a Reset link where the request sets one.

export function SettingsTab({ tab, updateTab, readOnly }: { tab: RequestTab; updateTab: (id: string, p: Partial<RequestTab>) => void; readOnly: boolean }) {
  const kind = tab.kind || tab.protocol || 'http';
  const workspaceId = useWorkspaceStore((s) => s.activeWorkspaceId);
  const workspaceName = useWorkspaceStore((s) => s.workspaces.find((w) => w.id === workspaceId)?.name ?? '');
  const inherited = resolveSettings(kind, {
    startNodeId: tab.collectionId,
    getNode: requestSources().getNode,
    workspace: { name: workspaceName, settings: null },
  });

  return (
    <Box sx={{ p: 2, display: 'flex', flexDirection: 'column', gap: 2, overflow: 'auto' }} data-testid="request-settings">
      <SettingsFields fields={settingsFor(kind)} own={tab.settings} inherited={inherited} readOnly={readOnly} onChange={(settings) => updateTab(tab.id, { settings })} />
    </Box>
  );
}
