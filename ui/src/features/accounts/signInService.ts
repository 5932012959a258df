import { accountsApi } from './api';
import { useAppAuthStore } from './useAppAuthStore';

/** Opens a URL in the system browser; when the program cannot, in a new browsing context. Never fails. */
export async function openExternalUrl(url: string): Promise<void> {
  try {
    await accountsApi.openExternalUrl(url);
  } catch {
    /* nothing more to try */
  }
}

/** Starts a standard sign-in at the identity service in the system browser. */
export async function startStandardSignIn(): Promise<void> {
  const url = await useAppAuthStore.getState().getAuthUrl();
  await accountsApi.openExternalUrl(url);
}
