import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import type { McpStatus } from '@/platform/commands.gen';
import { initialMcpSettings, useMcpSettingsStore } from '../useMcpSettingsStore';
import { McpSettingsDialog } from './McpSettingsDialog';

const OFF = "Off — Claude Code and other MCP clients can't reach Brevane.";
const running: McpStatus = {
  status: 'running',
  port: 4631,
  requestedPort: 4631,
  enabled: true,
  allowDeletes: false,
  registeredTools: 12,
  message: null,
  url: 'http://127.0.0.1:4631/mcp',
};

let answerStatus: (s: McpStatus) => void;
beforeEach(() => {
  useMcpSettingsStore.setState({ ...initialMcpSettings, dialogOpen: true });
  vi.mocked(invoke).mockImplementation(async (cmd: string) => {
    if (cmd === 'mcp_status') return new Promise<McpStatus>((resolve) => (answerStatus = resolve));
    if (cmd === 'mcp_get_token') return 'secret-token';
    return null;
  });
});
afterEach(cleanup);

describe('AI access dialog', () => {
  it('says neither off nor on before the endpoint has answered, then what it is', async () => {
    render(<McpSettingsDialog />);
    expect(screen.queryByText(OFF)).toBeNull();
    expect(screen.queryByText(/^Running on /)).toBeNull();
    await act(async () => answerStatus(running));
    await screen.findByText('Running on http://127.0.0.1:4631 · 12 tools');
    expect(screen.queryByText(OFF)).toBeNull();
    expect((screen.getByLabelText('Port') as HTMLInputElement).value).toBe('4631');
  });
});
