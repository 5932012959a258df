import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BridgeMessage, BrevaneBridge } from './bridge';
import { installBrowserBridge, readLaunchSecret } from './browserShell';
import { listen } from './events';
import { invoke } from './invoke';
import { getCurrentWindow } from './window';
import * as dialog from './dialog';
import * as clipboard from './clipboard';
import { textFileTarget } from './textFiles';

function fakeDesktopBridge() {
  const subscribers = new Set<(m: BridgeMessage) => void>();
  const bridge: BrevaneBridge = {
    shell: 'desktop',
    invoke: vi.fn(async () => null),
    subscribe: (fn) => {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    dispatch: (m) => subscribers.forEach((fn) => fn(m)),
  };
  window.__BREVANE__ = bridge;
  return bridge;
}

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__BREVANE__;
  sessionStorage.clear();
  history.replaceState(null, '', '/');
});

describe('outside the program', () => {
  it('rejects every command with a clear error and gives no window', async () => {
    await expect(invoke('get_settings', { key: 'k' })).rejects.toThrow(
      /not running inside the Brevane program \(command get_settings\)/,
    );
    await expect(clipboard.readText()).rejects.toThrow(/not running inside/);
    expect(getCurrentWindow()).toBeNull();
  });

  it('accepts listeners that never fire', async () => {
    const unlisten = await listen('x', () => {});
    expect(() => unlisten()).not.toThrow();
  });
});

describe('inside the desktop shell', () => {
  it('maps window, dialog and clipboard operations to their plug-in commands', async () => {
    const bridge = fakeDesktopBridge();
    const win = getCurrentWindow()!;
    await win.minimize();
    await win.toggleMaximize();
    await win.close();
    await win.startDragging();
    await dialog.open({ title: 'Import', filters: [{ name: 'JSON', extensions: ['json'] }] });
    await dialog.save({ defaultPath: 'a.json' });
    await dialog.message('Saved', { kind: 'info' });
    await clipboard.writeText('copied');
    expect(vi.mocked(bridge.invoke).mock.calls).toEqual([
      ['plugin:window|minimize', {}],
      ['plugin:window|toggle_maximize', {}],
      ['plugin:window|close', {}],
      ['plugin:window|start_dragging', {}],
      ['plugin:dialog|open', { options: { title: 'Import', filters: [{ name: 'JSON', extensions: ['json'] }] } }],
      ['plugin:dialog|save', { options: { defaultPath: 'a.json' } }],
      ['plugin:dialog|message', { message: 'Saved', kind: 'info' }],
      ['plugin:clipboard-manager|write_text', { text: 'copied' }],
    ]);
  });

  it('reads the maximised state as a boolean', async () => {
    const bridge = fakeDesktopBridge();
    vi.mocked(bridge.invoke).mockResolvedValueOnce(true).mockResolvedValueOnce(null);
    await expect(getCurrentWindow()!.isMaximized()).resolves.toBe(true);
    await expect(getCurrentWindow()!.isMaximized()).resolves.toBe(false);
  });

  it('passes the native error through unchanged', async () => {
    const bridge = fakeDesktopBridge();
    vi.mocked(bridge.invoke).mockRejectedValueOnce('Command x not found');
    await expect(invoke('x' as never)).rejects.toBe('Command x not found');
  });

  it('delivers only the named event to a listener until it stops listening', async () => {
    const bridge = fakeDesktopBridge();
    const got: unknown[] = [];
    const unlisten = await listen<{ n: number }>('a', (e) => got.push(e.payload));
    bridge.dispatch!({ event: 'b', payload: { n: 0 } });
    bridge.dispatch!({ event: 'a', payload: { n: 1 } });
    unlisten();
    bridge.dispatch!({ event: 'a', payload: { n: 2 } });
    expect(got).toEqual([{ n: 1 }]);
  });

  it('keeps the injected bridge rather than building a browser one', () => {
    const bridge = fakeDesktopBridge();
    history.replaceState(null, '', '/#secret=abc');
    expect(installBrowserBridge()).toBe(true);
    expect(window.__BREVANE__).toBe(bridge);
  });
});

describe('the browser shell launch secret', () => {
  it('is taken from the address bar once, removed from it and kept for reloads', () => {
    history.replaceState(null, '', '/index.html?x=1#secret=AbC-_9');
    expect(readLaunchSecret()).toBe('AbC-_9');
    expect(location.hash).toBe('');
    expect(location.pathname + location.search).toBe('/index.html?x=1');
    expect(readLaunchSecret()).toBe('AbC-_9');
  });

  it('installs a browser bridge only when a secret is known, which opens its socket at once', () => {
    // A socket that goes nowhere: a real one would dial this machine's port 3000 (the test page's
    // address) and, refused, go on trying after the test, so the page's timers never fell quiet
    // and the worker never finished the file.
    const opened: string[] = [];
    vi.stubGlobal(
      'WebSocket',
      class {
        constructor(url: string) {
          opened.push(url);
        }
        send() {}
        close() {}
      },
    );
    expect(installBrowserBridge()).toBe(false);
    expect(window.__BREVANE__).toBeUndefined();
    expect(opened).toEqual([]);
    history.replaceState(null, '', '/#secret=xyz');
    expect(installBrowserBridge()).toBe(true);
    expect(window.__BREVANE__?.shell).toBe('browser');
    expect(window.__BREVANE__?.secret).toBe('xyz');
    expect(opened).toEqual([`ws://${location.host}/bridge`]);
  });
});

describe('saving a text file', () => {
  it('asks the native save dialog and has the program write the file in the desktop shell', async () => {
    const bridge = fakeDesktopBridge();
    vi.mocked(bridge.invoke).mockResolvedValueOnce('/home/u/result.csv');
    const target = textFileTarget();
    const path = await target.save({ defaultPath: 'result.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
    await target.writeTextFile(path!, 'a,b');
    expect(vi.mocked(bridge.invoke).mock.calls).toEqual([
      ['plugin:dialog|save', { options: { defaultPath: 'result.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] } }],
      ['write_text_file', { path: '/home/u/result.csv', contents: 'a,b' }],
    ]);
  });

  it('hands the text to the browser as a download in the browser shell, which has no save dialog', async () => {
    const bridge = { ...fakeDesktopBridge(), shell: 'browser' as const };
    window.__BREVANE__ = bridge;
    const clicked: { name: string; type: string }[] = [];
    URL.createObjectURL = vi.fn((b: Blob) => (clicked.push({ name: '', type: b.type }), 'blob:x'));
    URL.revokeObjectURL = vi.fn();
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked[clicked.length - 1].name = this.download;
    });
    const target = textFileTarget();
    const path = await target.save({ defaultPath: 'exports/chart.svg' });
    await target.writeTextFile(path!, '<svg/>');
    expect(path).toBe('chart.svg');
    expect(clicked).toEqual([{ name: 'chart.svg', type: 'image/svg+xml' }]);
    expect(bridge.invoke).not.toHaveBeenCalled();
    click.mockRestore();
  });
});

