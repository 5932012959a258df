import { afterEach, describe, expect, it } from 'vitest';
import { useCollectionStore } from '@/features/collections';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { setUpWorkbench } from '../testFixture';
import { createScriptContext } from '@/features/requests';

afterEach(() => {
  delete window.__BREVANE__;
});

describe("a headless run's script context", () => {
  it('overlays what scripts set, writes it to the environment and the collection, and waits for the writes', async () => {
    const fx = setUpWorkbench();
    const logs: unknown[][] = [];
    const ctx = createScriptContext({ variables: { host: 'localhost', envToken: 'x' }, environmentId: useEnvironmentStore.getState().activeEnvironmentId, nodeId: 'r1', accountId: null, log: (...a) => logs.push(a) });
    ctx.environment.set('host', 42);
    ctx.environment.unset('envToken');
    ctx.collectionVariables.set('seen', 'yes');
    expect([ctx.variables.get('host'), ctx.variables.has('envToken')]).toEqual(['42', false]);
    await ctx.flush();
    const env = useEnvironmentStore.getState().environments[0].variables!;
    expect([env.host.value, env.envToken.value]).toEqual(['42', '']);
    expect(useCollectionStore.getState().getNode('c1')!.variables!.find((v) => v.key === 'seen')?.value).toBe('yes');
    expect(fx.calls('save_environment').length).toBeGreaterThan(0);
    expect(logs).toEqual([]);
  });

  it('says what it skipped when there is no environment or collection', async () => {
    setUpWorkbench();
    useEnvironmentStore.setState({ activeEnvironmentId: null });
    const logs: unknown[][] = [];
    const ctx = createScriptContext({ variables: {}, environmentId: null, nodeId: null, accountId: null, log: (...a) => logs.push(a) });
    ctx.environment.set('a', 1);
    ctx.collectionVariables.set('b', 2);
    await ctx.flush();
    expect(logs).toEqual([
      ['warn', "brevane.environment.set('a', …) skipped: no environment is active/known."],
      ['warn', "brevane.collectionVariables.set('b', …) skipped: no collection root resolved for this node."],
    ]);
  });
});
