import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useNotificationStore } from '@/stores/useNotificationStore';
import { applyMcpPort, loadMcpSettings, regenerateMcpToken, setMcpEnabled } from './mcpSettingsActions';
import { connectCommand, desktopConfig, parsePort, projectConfig, relativeTime, snippetPort, TOKEN_MASK } from './snippets';
import { initialMcpSettings, useMcpSettingsStore } from './useMcpSettingsStore';
import type { McpStatus } from '@/platform/commands.gen';

const status = (over: Partial<McpStatus> = {}): McpStatus => ({
  status: 'stopped',
  port: null,
  requestedPort: 4630,
  enabled: false,
  allowDeletes: false,
  registeredTools: 0,
  message: null,
  url: null,
  ...over,
});

// A native side that answers from a table and records what it was asked.
function installNative(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  window.__BREVANE__ = {
    shell: 'desktop',
    invoke: async (cmd, args = {}) => {
      calls.push([cmd, args]);
      const answer = answers[cmd];
      if (!answer) throw new Error(`unexpected ${cmd}`);
      return answer(args);
    },
    subscribe: () => () => {},
  };
  return calls;
}

describe('AI access settings', () => {
  beforeEach(() => useMcpSettingsStore.setState({ ...initialMcpSettings }));
  afterEach(() => delete window.__BREVANE__);

  it('writes the client snippets with the port of the status and the token only where it belongs', () => {
    expect(snippetPort(null)).toBe(4630);
    expect(snippetPort(status({ requestedPort: 5000 }))).toBe(5000);
    expect(snippetPort(status({ status: 'running', port: 5001, requestedPort: 5000 }))).toBe(5001);
    expect(connectCommand(5000, 'T')).toBe(
      'claude mcp add --transport http --scope user brevane http://127.0.0.1:5000/mcp --header "Authorization: Bearer T"',
    );
    expect(connectCommand(5000, TOKEN_MASK)).not.toContain('T"');
    expect(JSON.parse(projectConfig(5000))).toEqual({
      mcpServers: { brevane: { type: 'http', url: 'http://127.0.0.1:5000/mcp', headers: { Authorization: 'Bearer ${BREVANE_MCP_TOKEN}' } } },
    });
    expect(projectConfig(5000)).toContain('\n  "mcpServers": {\n    "brevane": {\n      "type": "http"');
    expect(JSON.parse(desktopConfig(5000)).mcpServers.brevane.args).toEqual([
      '-y',
      'mcp-remote',
      'http://127.0.0.1:5000/mcp',
      '--header',
      'Authorization: Bearer ${BREVANE_MCP_TOKEN}',
    ]);
  });

  it('reads ports and ages as the dialog shows them', () => {
    const ports: [string, number | null][] = [
      ['', null], ['abc', null], ['80', null], ['70000', null], ['8080.5', null], ['1024', 1024], ['65535', 65535], [' 8080 ', 8080],
    ];
    for (const [text, port] of ports) expect(parsePort(text), text).toBe(port);
    const now = 1_000_000_000;
    const ages: [number, string][] = [[0, 'just now'], [4, 'just now'], [59, '59s ago'], [90, '2m ago'], [30 * 3600, '1d ago'], [-5, 'just now']];
    for (const [s, text] of ages) expect(relativeTime(now - s * 1000, now), String(s)).toBe(text);
  });

  it('loads, refuses a bad port before writing it, and restarts a running endpoint on a new one', async () => {
    let running = false;
    let port = 4630;
    let taken = 0;
    const calls = installNative({
      mcp_status: () => status(running ? { status: 'running', port, requestedPort: port } : { requestedPort: port }),
      mcp_get_token: () => 'tok',
      mcp_start: () => {
        if (port === taken) throw `failed to bind 127.0.0.1:${port}: Address already in use (os error 98)`;
        running = true;
        return status({ status: 'running', port, requestedPort: port, enabled: true });
      },
      mcp_stop: () => {
        running = false;
        return status({ requestedPort: port });
      },
      set_settings: (a) => {
        port = Number(a.value);
      },
    });
    await loadMcpSettings();
    expect(useMcpSettingsStore.getState()).toMatchObject({ token: 'tok', portDraft: '4630', busy: false, error: null });

    useMcpSettingsStore.getState().setPortDraft('80');
    await applyMcpPort();
    expect(useMcpSettingsStore.getState().error).toBe('Port must be between 1024 and 65535.');
    expect(calls.some(([c]) => c === 'set_settings')).toBe(false);

    await setMcpEnabled(true);
    useMcpSettingsStore.getState().setPortDraft('5000');
    await applyMcpPort();
    expect(calls.slice(-3).map(([c]) => c)).toEqual(['set_settings', 'mcp_stop', 'mcp_start']);
    expect(useMcpSettingsStore.getState().status).toMatchObject({ status: 'running', port: 5000 });

    // A start that fails after the stop: the status shows the endpoint down.
    taken = 5001;
    useMcpSettingsStore.getState().setPortDraft('5001');
    await applyMcpPort();
    expect(useMcpSettingsStore.getState().error).toBe('failed to bind 127.0.0.1:5001: Address already in use (os error 98)');
    expect(useMcpSettingsStore.getState().status?.status).toBe('stopped');
  });

  it('hides a regenerated token again and says how to reconnect', async () => {
    installNative({ mcp_regenerate_token: () => 'fresh' });
    useMcpSettingsStore.setState({ token: 'old', tokenRevealed: true });
    await regenerateMcpToken();
    expect(useMcpSettingsStore.getState()).toMatchObject({ token: 'fresh', tokenRevealed: false });
    expect(useNotificationStore.getState().notification?.message).toBe(
      'Token regenerated — re-run `claude mcp add` (or click Add to Claude Code) to reconnect.',
    );
  });
});
