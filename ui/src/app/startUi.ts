import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke } from '@/platform/invoke';
import { settingsService } from '@/services/settingsService';
import { AppRoot } from './AppRoot';

let started = false;

/**
 * Draws the application root and tells the native side the UI is ready. The
 * native start-up watchdog waits for `frontend_ready`, so it is sent as soon as
 * the drawing is requested, once per page load, and its failure is ignored.
 */
export function startUi(rootElement: HTMLElement | null = document.getElementById('root')): void {
  if (started) return;
  started = true;
  if (!rootElement) throw new Error('The page has no element with the id "root"');
  createRoot(rootElement).render(createElement(AppRoot));
  if (settingsService.isDesktopShell()) {
    void invoke('frontend_ready').catch(() => {});
  }
}
