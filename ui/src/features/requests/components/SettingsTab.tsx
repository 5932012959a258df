import { resolveSettings, settingsFor } from '@/services/send';
import { Box } from '@mui/material';
import { SettingsFields } from '@/components/settings/SettingsFields';
import type { RequestTab } from '@/stores/requestTabs/model';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { useCollectionStore } from '@/features/collections';
import { requestSources } from '../sendService';

// The Settings tab of a request: each setting with what the request would
// get without its own value, and a Reset link where the request sets one.

export function SettingsTab({ tab, updateTab, readOnly }: { tab: Pick<RequestTab, 'id' | 'kind' | 'protocol' | 'collectionId' | 'settings'>; updateTab: (id: string, p: Partial<RequestTab>) => void; readOnly: boolean }) {
  const kind = tab.kind || tab.protocol || 'http';
  // What the folders and the collection above set is read from the tree: a change there shows here at once.
  useCollectionStore((s) => s.nodes);
  const getNode = requestSources().getNode;
  // The workspace level is the one of the workspace that holds the tab's request, which need not be the active one.
  const owner = (tab.collectionId && (getNode(tab.collectionId) as { workspaceId?: string } | null)?.workspaceId) || null;
  const workspace = useWorkspaceStore((s) => s.workspaces.find((w) => w.id === (owner ?? s.activeWorkspaceId)));
  const inherited = resolveSettings(kind, {
    startNodeId: tab.collectionId,
    getNode,
    workspace: workspace ? { name: workspace.name, settings: workspace.settings ?? null } : null,
  });

  return (
    <Box sx={{ p: 2, display: 'flex', flexDirection: 'column', gap: 2, overflow: 'auto' }} data-testid="request-settings">
      <SettingsFields fields={settingsFor(kind)} own={tab.settings} inherited={inherited} readOnly={readOnly} onChange={(settings) => updateTab(tab.id, { settings })} />
    </Box>
  );
}
