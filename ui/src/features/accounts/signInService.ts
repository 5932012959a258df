import { getBridge } from '@/platform/bridge';
import { accountsApi } from './api';
import { useAppAuthStore } from './useAppAuthStore';

/**
 * Opens a URL in the user's browser. In the browser shell the page already
 * runs in that browser, so the URL gets a new tab of it with no way back to
 * this page; the desktop window hands it to the system's handler.
 */
async function openInBrowser(url: string): Promise<void> {
  if (getBridge()?.shell === 'browser') {
    window.open(url, '_blank', 'noopener,noreferrer');
    return;
  }
  await accountsApi.openExternalUrl(url);
}

/** Opens a URL in the user's browser; never fails. */
export async function openExternalUrl(url: string): Promise<void> {
  try {
    await openInBrowser(url);
  } catch {
    /* nothing more to try */
  }
}

/** Starts a standard sign-in at the identity service in the user's browser. */
export async function startStandardSignIn(): Promise<void> {
  const url = await useAppAuthStore.getState().getAuthUrl();
  await openInBrowser(url);
}
