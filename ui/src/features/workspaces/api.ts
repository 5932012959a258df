import { invoke } from '@/platform/invoke';

// The native workspace commands this feature calls.

export const workspacesApi = {
  deleteWorkspace: (id: string) => invoke('delete_workspace', { id }),
};
