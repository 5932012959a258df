import { getBridge } from '@/platform/bridge';
import { readSetting, writeSetting } from '@/platform/appShell';

// The UI's only way to the native settings table. Inside the program an empty
// stored text means "not set" (removal writes it); outside the program the
// page keeps its settings in local storage instead. Nothing is cached: every
// call looks at the page anew.

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export const settingsService = {
  isDesktopShell(): boolean {
    try {
      return getBridge() !== null;
    } catch {
      return false;
    }
  },

  getLocalItem(key: string): string | null {
    return storage()?.getItem(key) ?? null;
  },

  setLocalItem(key: string, value: string): void {
    storage()?.setItem(key, value);
  },

  async getSetting(key: string): Promise<string | null> {
    if (!settingsService.isDesktopShell()) return settingsService.getLocalItem(key);
    const value = await readSetting(key);
    return value === null || value === undefined || value === '' ? null : value;
  },

  async setSetting(key: string, value: string): Promise<void> {
    if (!settingsService.isDesktopShell()) {
      settingsService.setLocalItem(key, value);
      return;
    }
    await writeSetting(key, value);
  },

  async removeSetting(key: string): Promise<void> {
    if (!settingsService.isDesktopShell()) {
      storage()?.removeItem(key);
      return;
    }
    await writeSetting(key, '');
  },
};
