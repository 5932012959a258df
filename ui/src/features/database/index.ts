export { useExplorerConnect } from './useExplorerConnect';
export { PasswordPromptDialog } from './components/PasswordPromptDialog';
export { UnknownHostKeyDialog } from './components/UnknownHostKeyDialog';
export { HostKeyMismatchNotice } from './components/HostKeyMismatchNotice';
export { parseHostKeyError, openExplorerSession, trustHostKey, forgetHostKey } from './dbService';
export type { DataSource, SessionInfo, PromptSecrets } from './types';
