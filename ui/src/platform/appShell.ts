import { invoke } from './invoke';

// What the page's start-up tells the program: that it is drawn, how big its
// window is, and what went wrong on the way.

/** The page is up: the desktop shell shows its window. */
export function frontendReady(): Promise<void> {
  return invoke('frontend_ready').then(() => undefined);
}

/** The window's size, kept for the next start. */
export function saveWindowSize(width: number, height: number, maximized?: boolean): Promise<void> {
  return invoke('save_window_size', maximized === undefined ? { width, height } : { width, height, maximized }).then(() => undefined);
}

/** A line in the program's log. */
export function debugLog(msg: string): Promise<void> {
  return invoke('debug_log', { msg }).then(() => undefined);
}

/** The program's settings table: a key's text, or null when unset. */
export function readSetting(key: string): Promise<string | null> {
  return invoke('get_settings', { key });
}

export function writeSetting(key: string, value: string): Promise<void> {
  return invoke('set_settings', { key, value }).then(() => undefined);
}
