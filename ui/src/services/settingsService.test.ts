import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { settingsService } from './settingsService';

// Inside the program the service talks to a settings table through the
// bridge; this one keeps its rows in a Map the way get_settings/set_settings
// do (an empty text is a stored value there).
function programWithTable(rows = new Map<string, string>()) {
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    const key = String(args?.key);
    if (cmd === 'get_settings') return rows.has(key) ? rows.get(key)! : null;
    if (cmd === 'set_settings') {
      rows.set(key, String(args?.value));
      return null;
    }
    throw `Command ${cmd} not found`;
  });
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as BrevaneBridge;
  return { rows, invoke };
}

afterEach(() => {
  delete window.__BREVANE__;
  localStorage.clear();
});

describe('settingsService inside the program', () => {
  it('reads, writes and removes through the settings commands, the empty text counting as absent', async () => {
    const { rows, invoke } = programWithTable();
    expect(settingsService.isDesktopShell()).toBe(true);
    await expect(settingsService.getSetting('never')).resolves.toBeNull();
    await settingsService.setSetting('mcp_port', '3845');
    await expect(settingsService.getSetting('mcp_port')).resolves.toBe('3845');
    await settingsService.setSetting('blank', '');
    await expect(settingsService.getSetting('blank')).resolves.toBeNull();
    await settingsService.removeSetting('mcp_port');
    expect(rows.get('mcp_port')).toBe('');
    await expect(settingsService.getSetting('mcp_port')).resolves.toBeNull();
    expect(invoke).toHaveBeenCalledWith('set_settings', { key: 'mcp_port', value: '' });
    // Settings never leak into local storage while the table is reachable.
    expect(localStorage.length).toBe(0);
  });

  it('rejects with the command error text and does not retry', async () => {
    const { invoke } = programWithTable();
    invoke.mockRejectedValue('poisoned lock: another task failed inside');
    await expect(settingsService.getSetting('k')).rejects.toBe('poisoned lock: another task failed inside');
    await expect(settingsService.setSetting('k', 'v')).rejects.toBe('poisoned lock: another task failed inside');
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it('looks at the page anew on every call', async () => {
    programWithTable(new Map([['k', 'native']]));
    localStorage.setItem('k', 'local');
    await expect(settingsService.getSetting('k')).resolves.toBe('native');
    delete window.__BREVANE__;
    await expect(settingsService.getSetting('k')).resolves.toBe('local');
  });
});

describe('settingsService outside the program', () => {
  it('keeps settings in local storage, where an empty text stays an empty text', async () => {
    expect(settingsService.isDesktopShell()).toBe(false);
    await settingsService.setSetting('k', '');
    await expect(settingsService.getSetting('k')).resolves.toBe('');
    await settingsService.setSetting('k', 'v');
    await expect(settingsService.getSetting('k')).resolves.toBe('v');
    await settingsService.removeSetting('k');
    await expect(settingsService.getSetting('k')).resolves.toBeNull();
    expect(localStorage.getItem('k')).toBeNull();
  });

  it('reads and writes local items directly', () => {
    settingsService.setLocalItem('brevane-theme', 'light');
    expect(settingsService.getLocalItem('brevane-theme')).toBe('light');
    expect(settingsService.getLocalItem('missing')).toBeNull();
  });

  it('treats a bridge object whose lookup throws as outside the program', () => {
    Object.defineProperty(window, '__BREVANE__', {
      configurable: true,
      get() {
        throw new Error('blocked');
      },
    });
    try {
      expect(settingsService.isDesktopShell()).toBe(false);
    } finally {
      Object.defineProperty(window, '__BREVANE__', { configurable: true, writable: true, value: undefined });
    }
  });
});
