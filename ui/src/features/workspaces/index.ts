// Workspace screens: the Workspaces tab with its dialogs and the workspace
// switcher of the title bar.
import { openWorkspacesTab } from './workspaceActions';
import { WorkspaceSwitcher } from './components/WorkspaceSwitcher';

export { WorkspaceSwitcher, openWorkspacesTab };
export { TitleBarWorkspaceSwitcher } from './components/TitleBarWorkspaceSwitcher';
export { deleteWorkspaceAndTabs, editedVisibility } from './workspaceActions';
export { switcherSections } from './components/WorkspaceSwitcher';
