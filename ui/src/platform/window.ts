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
