import { invoke } from '@/platform/invoke';

// Where the program keeps secrets: the desktop keyring or its own store.

export const credentialsApi = {
  storeInfo: () => invoke('credential_store_info'),
};
