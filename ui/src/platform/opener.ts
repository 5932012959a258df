import { invoke } from './invoke';

/** Opens a URL with the system's handler (or the named program). */
export function openUrl(url: string, withProgram?: string): Promise<void> {
  const args: Record<string, unknown> = { url };
  if (withProgram !== undefined) args.with = withProgram;
  return invoke<unknown>('plugin:opener|open_url', args).then(() => undefined);
}

/**
 * The link opener of the UI: the system's handler when the program can reach
 * it, else a new browsing context with no way back to this page.
 */
export async function openLink(url: string, win: Window = window): Promise<void> {
  try {
    await openUrl(url);
  } catch {
    win.open(url, '_blank', 'noopener,noreferrer');
  }
}
