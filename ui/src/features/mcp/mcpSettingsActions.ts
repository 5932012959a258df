import { mcpApi } from './api';
import { writeText } from '@/platform/clipboard';
import { settingsService } from '@/services/settingsService';
import { showNotification } from '@/stores/useNotificationStore';
import { useMcpSettingsStore } from './useMcpSettingsStore';
import { MCP_ALLOW_DELETES_KEY, MCP_PORT_KEY, parsePort } from './snippets';

// What the dialog's controls do. Every action sets busy, clears the error,
// runs its commands and keeps the status and token of before on a failure.

const store = () => useMcpSettingsStore.getState();

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function act(work: () => Promise<void>): Promise<void> {
  store().setBusy(true);
  store().setError(null);
  try {
    await work();
  } catch (error) {
    store().setError(errorText(error));
  } finally {
    store().setBusy(false);
  }
}

const status = () => mcpApi.status();

export function loadMcpSettings(): Promise<void> {
  return act(async () => {
    const [s, token] = await Promise.all([status(), mcpApi.token()]);
    store().setStatus(s);
    store().setToken(token ?? '');
    const port = s.requestedPort ?? s.port;
    store().setPortDraft(port === null || port === undefined ? '' : String(port));
  });
}

export function setMcpEnabled(on: boolean): Promise<void> {
  return act(async () => {
    store().setStatus(await (on ? mcpApi.start() : mcpApi.stop()));
  });
}

export async function applyMcpPort(): Promise<void> {
  const port = parsePort(store().portDraft);
  if (port === null) {
    store().setError('Port must be between 1024 and 65535.');
    return;
  }
  await act(async () => {
    await settingsService.setSetting(MCP_PORT_KEY, String(port));
    if (store().status?.status !== 'running') {
      store().setStatus(await status());
      return;
    }
    await mcpApi.stop();
    try {
      store().setStatus(await mcpApi.start());
    } catch (error) {
      // The endpoint is down now: show what it is, not what it was.
      store().setStatus(await status().catch(() => store().status));
      throw error;
    }
  });
}

export function setMcpAllowDeletes(allow: boolean): Promise<void> {
  return act(async () => {
    await settingsService.setSetting(MCP_ALLOW_DELETES_KEY, allow ? '1' : '0');
    store().setStatus(await status());
  });
}

export function regenerateMcpToken(): Promise<void> {
  return act(async () => {
    store().setToken(await mcpApi.regenerateToken());
    store().setTokenRevealed(false);
    showNotification('Token regenerated — re-run `claude mcp add` (or click Add to Claude Code) to reconnect.', 'info');
  });
}

export function addToClaudeCode(): Promise<void> {
  return act(async () => {
    await mcpApi.addToClaudeCode('user');
    showNotification('Added Brevane to Claude Code.', 'success');
  });
}

export function removeFromClaudeCode(): Promise<void> {
  return act(async () => {
    await mcpApi.removeFromClaudeCode('user');
    showNotification('Removed Brevane from Claude Code.', 'success');
  });
}

export async function copyText(text: string): Promise<void> {
  try {
    await writeText(text);
    showNotification('Copied to clipboard.', 'info');
  } catch {
    showNotification('Could not copy to clipboard.', 'error');
  }
}
