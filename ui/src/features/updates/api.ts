import { invoke } from '@/platform/invoke';

// The native update commands, one function each.

export const updatesApi = {
  check: () => invoke('update_check'),
  download: (version: string) => invoke('update_download', { version }),
  install: (version: string) => invoke('update_install', { version }),
  cleanup: () => invoke('update_cleanup'),
  appVersion: () => invoke<string>('plugin:app|version'),
  restart: () => invoke('plugin:process|restart'),
};
