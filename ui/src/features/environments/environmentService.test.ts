import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { setWorkspaceReadyGate } from '@/stores/workspaceReady';
import { createEnvironment } from './components/EnvironmentList';
import { closeOrphanEnvironmentTabs, duplicateEnvironment, hydrateEnvironments, updateEnvironment } from './environmentService';

// The environment service against a bridge that answers like the native
// store: what a save sends, and which environment tabs a load closes.

function fakeBridge(rows: unknown[]) {
  const invoke = vi.fn(async (cmd: string, _args?: Record<string, unknown>) => {
    if (cmd === 'load_environments') return rows;
    if (cmd === 'get_settings') return 'env-global';
    if (cmd === 'save_environment' || cmd === 'set_settings') return null;
    throw new Error(`unexpected ${cmd}`);
  });
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as BrevaneBridge;
  return { saves: () => invoke.mock.calls.filter((c) => c[0] === 'save_environment').map((c) => (c[1] as { args: Record<string, unknown> }).args) };
}

const row = (id: string, isGlobal: boolean) => ({
  id,
  workspace_id: 'w',
  name: id,
  is_global: isGlobal,
  sort_order: 0,
  created_at: 1,
  updated_at: 1,
  variables: [{ id: 'v', environment_id: id, key: 'host', value: 'api.test', secret: false, enabled: true, sort_order: 0 }],
});
const tabs = () => useRequestTabsStore.getState();

beforeEach(() => {
  registerBuiltinTabKinds();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  useWorkspaceStore.getState().loadWorkspaces([{ id: 'w', name: 'W', visibility: 'personal', teamId: null, accountId: null, createdAt: 0 } as never], 'w');
  for (const t of [...tabs().tabs]) tabs().removeTab(t.id);
});
afterEach(() => {
  delete window.__BREVANE__;
});

describe('environment saves', () => {
  it('a global environment keeps its mark through a save from the UI; a copy of it is not global', async () => {
    const fake = fakeBridge([row('env-global', true), row('env-plain', false)]);
    await hydrateEnvironments('w');
    expect(useEnvironmentStore.getState().activeEnvironmentId).toBe('env-global');
    await updateEnvironment('env-global', { name: 'Renamed' });
    await updateEnvironment('env-plain', { name: 'Other' });
    duplicateEnvironment('env-global');
    await vi.waitFor(() => expect(fake.saves()).toHaveLength(3));
    expect(fake.saves().map((a) => [a.name, a.isGlobal])).toEqual([
      ['Renamed', true],
      ['Other', false],
      ['Renamed (Copy)', false],
    ]);
    expect(fake.saves()[0].variables).toEqual([{ key: 'host', value: 'api.test', secret: false, enabled: true, sortOrder: 0 }]);
  });
});

describe('environment tabs whose environment is gone', () => {
  it('are closed when the workspace loads; tabs of another workspace stay, and a tab without one is stamped', async () => {
    fakeBridge([row('env-global', true)]);
    const open = (meta: Record<string, unknown>) => tabs().openTab({ kind: 'environment', name: 'Env', meta });
    const kept = open({ environmentId: 'env-global', workspaceId: 'w' });
    const stamped = open({ environmentId: 'env-global' });
    const elsewhere = open({ environmentId: 'env-of-other', workspaceId: 'other' });
    const gone = open({ environmentId: 'env-deleted', workspaceId: 'w' });
    const noId = open({ workspaceId: 'w' });
    const request = tabs().openTab({ kind: 'http', name: 'Req' });
    await hydrateEnvironments('w');
    const left = tabs().tabs.map((t) => t.id);
    expect(left).toEqual([kept, stamped, elsewhere, request]);
    expect(left).not.toContain(gone);
    expect(left).not.toContain(noId);
    expect(tabs().tabs.find((t) => t.id === stamped)!.meta?.workspaceId).toBe('w');
    expect(closeOrphanEnvironmentTabs('w')).toBe(0);
  });
});

describe('a New environment clicked before the start-up load has told the workspace', () => {
  afterEach(() => setWorkspaceReadyGate(() => Promise.resolve()));

  it('is made in that workspace once it is known, and the load of its list does not take it away', async () => {
    const fake = fakeBridge([]);
    let ready!: () => void;
    setWorkspaceReadyGate(() => new Promise<void>((resolve) => (ready = resolve)));
    useWorkspaceStore.getState().loadWorkspaces([], null);
    useEnvironmentStore.setState({ environments: [] });
    const making = createEnvironment();
    // The start-up load: the account's workspace, then its environments.
    useWorkspaceStore.getState().loadWorkspaces([{ id: 'w', name: 'W', visibility: 'personal', teamId: null, accountId: null, createdAt: 0 } as never], 'w');
    await hydrateEnvironments('w');
    ready();
    await making;
    expect(useEnvironmentStore.getState().environments).toMatchObject([{ name: 'New Environment', workspaceId: 'w' }]);
    const id = useEnvironmentStore.getState().environments[0].id;
    expect(tabs().tabs.some((t) => t.kind === 'environment' && t.meta?.environmentId === id)).toBe(true);
    await vi.waitFor(() => expect(fake.saves()).toMatchObject([{ id, name: 'New Environment' }]));
  });
});
