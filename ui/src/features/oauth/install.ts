import { Suspense, createElement } from 'react';
import { addAccountSwitchParticipant } from '@/features/accounts';
import { registerNodeTab, setWorkspaceLoad } from '@/features/collections';
import { configureSendSteps } from '@/services/send/steps';
import { refreshOAuth2HeaderAfter401, resolveOAuth2Header } from './authHeader';
import { lazyView } from '@/components/lazyView';
import { useOAuth2Store } from './useOAuth2Store';
import { loadProfilesForWorkspace, loadTokensForWorkspace } from './workspaceLoad';

// Hooks the area into the program: the send's OAuth 2.0 step, the two
// workspace loads, the account switch's reset and the folders' Authorization tab.

const NodeAuthView = lazyView(() => import('./components/NodeAuthPanel'), 'NodeAuthPanel');

/** The folders' Authorization tab; its code (the profile editor, the token panel) loads when it is first shown. */
function NodeAuthPanel(props: { nodeId: string }) {
  return createElement(Suspense, { fallback: null }, createElement(NodeAuthView, props));
}

let installed = false;
export function installOAuth(): void {
  if (installed) return;
  installed = true;
  configureSendSteps({ resolveOAuth2Header, refreshOAuth2Header: refreshOAuth2HeaderAfter401 });
  setWorkspaceLoad('oauthProfiles', loadProfilesForWorkspace);
  setWorkspaceLoad('oauthTokens', loadTokensForWorkspace);
  addAccountSwitchParticipant({ reset: () => useOAuth2Store.getState().reset() });
  registerNodeTab({ id: 'authorization', label: 'Authorization', after: 'overview', Panel: NodeAuthPanel });
}
