import { invoke } from '@/platform/invoke';

// The mock records as the page holds them, and the one service that turns
// each operation into one command.

export interface Mock {
  id: string;
  workspaceId: string | null;
  name: string;
  description: string;
  sourceCollectionId: string | null;
  preferredPort: number;
  defaultScenarioId: string | null;
  config: string;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
}

export interface MockScenario {
  id: string;
  mockId: string;
  workspaceId: string | null;
  name: string;
  script: string;
  examples: string;
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
}

export interface MockRuntimeStatus {
  status: 'starting' | 'running' | 'stopped' | 'crashed' | 'error';
  port: number | null;
  requestedPort: number | null;
  message: string | null;
}

export interface MockStateRow {
  session: string;
  key: string;
  value: string;
  updatedAt: number;
}

export interface TunnelStatus {
  status: 'connecting' | 'reconnecting' | 'online' | 'error' | 'stopped';
  publicUrl: string | null;
  subdomain: string | null;
  message: string | null;
  onlineSince: number;
  requests: number;
  failed: number;
  bytesIn: number;
  bytesOut: number;
  wsOpened: number;
  wsActive: number;
}

const mockArgs = (m: Mock) => ({
  id: m.id,
  workspaceId: m.workspaceId,
  name: m.name,
  description: m.description,
  sourceCollectionId: m.sourceCollectionId,
  preferredPort: m.preferredPort,
  defaultScenarioId: m.defaultScenarioId,
  config: m.config,
  sortOrder: m.sortOrder,
});

const scenarioArgs = (s: MockScenario) => ({
  id: s.id,
  mockId: s.mockId,
  workspaceId: s.workspaceId,
  name: s.name,
  script: s.script,
  examples: s.examples,
  sortOrder: s.sortOrder,
});

const none = () => undefined;

export const mockService = {
  loadForWorkspace: (workspaceId: string) => (invoke('load_mocks', { workspaceId }) as Promise<Mock[]>),
  save: (mock: Mock) => invoke('save_mock', { args: mockArgs(mock) }).then(none),
  remove: (id: string) => invoke('delete_mock', { id }).then(none),
  loadScenarios: (mockId: string) => (invoke('load_mock_scenarios', { mockId }) as Promise<MockScenario[]>),
  saveScenario: (s: MockScenario) => invoke('save_mock_scenario', { args: scenarioArgs(s) }).then(none),
  removeScenario: (id: string) => invoke('delete_mock_scenario', { id }).then(none),
  start: (id: string, variables?: Record<string, string>) =>
    (invoke('start_mock', { id, variables: variables ?? null }) as Promise<MockRuntimeStatus>),
  setConfig: (id: string, config: string) => invoke('set_mock_config', { id, config }).then(none),
  stop: (id: string) => invoke('stop_mock', { id }).then(none),
  restart: (id: string) => (invoke('restart_mock', { id }) as Promise<MockRuntimeStatus>),
  getRuntime: (id: string) => (invoke('get_mock_runtime', { id }) as Promise<MockRuntimeStatus>),
  reload: (id: string) => invoke('reload_mock', { id }).then(none),
  getState: (id: string) => (invoke('get_mock_state', { id }) as Promise<MockStateRow[]>),
  clearState: (id: string, session?: string) =>
    invoke('clear_mock_state', session === undefined ? { id } : { id, session }).then(none),
  shareStart: (mockId: string, subdomain: string | undefined, accessToken: string, localPort: number) =>
    (invoke('share_mock_start', { mockId, subdomain: subdomain ?? null, accessToken, localPort }) as Promise<TunnelStatus>),
  shareStop: (mockId: string) => (invoke('share_mock_stop', { mockId }) as Promise<TunnelStatus>),
  shareSetToken: (mockId: string, accessToken: string) => invoke('share_mock_set_token', { mockId, accessToken }).then(none),
  getShareStatus: (mockId: string) => (invoke('get_mock_share', { mockId }) as Promise<TunnelStatus>),
};
