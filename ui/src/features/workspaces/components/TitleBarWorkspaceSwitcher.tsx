import { openWorkspacesTab } from '../workspaceActions';
import { WorkspaceSwitcher } from './WorkspaceSwitcher';

/** The title bar's workspace button; "View all workspaces" opens the Workspaces tab. */
export function TitleBarWorkspaceSwitcher() {
  return <WorkspaceSwitcher onViewAll={openWorkspacesTab} />;
}
