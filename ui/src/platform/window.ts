import { getBridge } from './bridge';
import { invoke } from './invoke';

// The main window's own operations; the page draws its own title bar.

export interface AppWindow {
  label: string;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  /** Asks to close: the native side answers with "brevane://close-requested". */
  close(): Promise<void>;
  /** Ends the window for good, after the page has cleaned up. */
  destroy(): Promise<void>;
  startDragging(): Promise<void>;
  isMaximized(): Promise<boolean>;
}

const call = (op: string) => invoke<unknown>(`plugin:window|${op}`, {});

const mainWindow: AppWindow = {
  label: 'main',
  minimize: () => call('minimize').then(() => undefined),
  toggleMaximize: () => call('toggle_maximize').then(() => undefined),
  close: () => call('close').then(() => undefined),
  destroy: () => call('destroy').then(() => undefined),
  startDragging: () => call('start_dragging').then(() => undefined),
  isMaximized: () => call('is_maximized').then((v) => v === true),
};

/** The window this page lives in, or null outside the program. */
export function getCurrentWindow(): AppWindow | null {
  return getBridge() ? mainWindow : null;
}

export const minimize = () => mainWindow.minimize();
export const toggleMaximize = () => mainWindow.toggleMaximize();
export const close = () => mainWindow.close();
export const startDragging = () => mainWindow.startDragging();
export const isMaximized = () => mainWindow.isMaximized();

export interface WindowSizeEvent {
  width: number;
  height: number;
  /** Known only where the event itself settles it; otherwise ask the window. */
  maximized?: boolean;
}

/**
 * Calls the handler after every resize of the main window. In the browser
 * shell the browser's own window is the program's window, so its resizes
 * count too.
 */
export async function onResized(handler: (size: WindowSizeEvent) => void): Promise<() => void> {
  const bridge = getBridge();
  if (!bridge) return () => {};
  const off = bridge.subscribe((msg) => {
    if (msg.event !== 'brevane://window-resized' || !msg.payload || typeof msg.payload !== 'object') return;
    const p = msg.payload as Record<string, unknown>;
    if (typeof p.width === 'number' && typeof p.height === 'number')
      handler({ width: p.width, height: p.height });
  });
  if (bridge.shell !== 'browser') return off;
  // The browser's window is never the program's maximised window.
  const onDom = () => handler({ width: window.innerWidth, height: window.innerHeight, maximized: false });
  window.addEventListener('resize', onDom);
  return () => {
    off();
    window.removeEventListener('resize', onDom);
  };
}

/**
 * Takes over the main window's close: the native side then asks the page
 * (which cleans up and destroys the window) instead of closing at once.
 */
export async function onCloseRequested(handler: () => void): Promise<() => void> {
  const bridge = getBridge();
  if (!bridge) return () => {};
  const off = bridge.subscribe((msg) => {
    if (msg.event === 'brevane://close-requested') handler();
  });
  try {
    const id = await invoke<number>('plugin:event|listen', { event: 'brevane://close-requested', target: 'main' });
    return () => {
      off();
      void invoke('plugin:event|unlisten', { event: 'brevane://close-requested', eventId: id }).catch(() => {});
    };
  } catch (err) {
    off();
    throw err;
  }
}
