import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Profiler, useState } from 'react';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { create } from 'zustand';
import { provideCollectionTree, type CollectionTreeNode, type CollectionTreeView } from '@/services/variables/sources';
import { VariableInput } from './VariableInput';

afterEach(cleanup);

// A tree of one collection root, standing in for the collections area's store.
const tree = create<CollectionTreeView>()((_set, get) => ({
  nodes: [{ id: 'root', name: 'C', variables: [] }],
  getRootId: (id) => (get().nodes.some((n) => n.id === id) ? 'root' : null),
  getNode: (id) => get().nodes.find((n) => n.id === id),
}));
const setRootVariables = (variables: CollectionTreeNode['variables']) => act(() => tree.setState({ nodes: [{ id: 'root', name: 'C', variables }] }));

describe('variable input colouring', () => {
  it('recolours a reference when its own name comes or goes, and draws nothing for edits that leave its names as they were', () => {
    useEnvironmentStore.setState({ environments: [], activeEnvironmentId: null } as never);
    provideCollectionTree(tree);
    const draws = { ref: 0, plain: 0 };
    const { container } = render(
      <>
        <Profiler id="ref" onRender={() => draws.ref++}>
          <VariableInput value="{{host}}/x" onChange={() => {}} collectionId="root" ariaLabel="With reference" />
        </Profiler>
        <Profiler id="plain" onRender={() => draws.plain++}>
          <VariableInput value="no references" onChange={() => {}} collectionId="root" ariaLabel="Plain" />
        </Profiler>
      </>,
    );
    const cls = () => container.querySelector('[data-var-name="host"]')?.getAttribute('data-var-class');
    expect(cls()).toBe('unresolved');

    setRootVariables([{ key: 'host', value: 'a' }]);
    expect(cls()).toBe('resolved');
    const after = { ...draws };
    // Another variable typed into, and the value of the one shown: neither field has anything new to draw.
    setRootVariables([{ key: 'host', value: 'ab' }, { key: 'other', value: '1' }]);
    setRootVariables([{ key: 'host', value: 'abc' }, { key: 'other', value: '12' }]);
    expect(draws).toEqual(after);
    expect(draws.plain).toBe(1);

    // Disabled counts as gone, in the collection and with an environment defining it instead.
    setRootVariables([{ key: 'host', value: 'abc', enabled: false }]);
    expect(cls()).toBe('unresolved');
    act(() =>
      useEnvironmentStore.setState({
        environments: [{ id: 'e', name: 'Dev', variables: { host: { key: 'host', value: 'h', enabled: true } } }] as never,
        activeEnvironmentId: 'e',
      }),
    );
    expect(cls()).toBe('resolved');
  });
});

describe('variable input drawing', () => {
  it('works out which of its names are defined once per key, and colours the names typed', () => {
    provideCollectionTree(tree);
    setRootVariables([{ key: 'host', value: 'a' }]);
    useEnvironmentStore.setState({ environments: [], activeEnvironmentId: null } as never);
    const rootOf = tree.getState().getRootId;
    const lookups = vi.fn(rootOf);
    act(() => tree.setState({ getRootId: lookups }));
    function Field() {
      const [value, setValue] = useState('{{host}}/');
      return <VariableInput value={value} onChange={(e) => setValue(e.target.value)} collectionId="root" ariaLabel="Field" />;
    }
    const { container } = render(<Field />);
    const field = screen.getByLabelText('Field');
    lookups.mockClear();
    const typed = ['{{host}}/a', '{{host}}/ab', '{{host}}/ab{{nope}}'];
    for (const value of typed) fireEvent.change(field, { target: { value } });
    // One drawing a key, each asking its four stores; the scopes are looked up once a drawing.
    expect(lookups.mock.calls.length).toBeLessThanOrEqual(typed.length);
    expect([...container.querySelectorAll('[data-var-name]')].map((el) => [el.getAttribute('data-var-name'), el.getAttribute('data-var-class')])).toEqual([
      ['host', 'resolved'],
      ['nope', 'unresolved'],
    ]);
    act(() => tree.setState({ getRootId: rootOf }));
  });
});

describe('variable input suggestions', () => {
  function Field() {
    const [value, setValue] = useState('');
    return <VariableInput value={value} onChange={(e) => setValue(e.target.value)} collectionId="root" enableVariableSuggestions ariaLabel="Field" />;
  }

  it('builds the variable map only while a reference is typed, and once while its sources stay the same', async () => {
    provideCollectionTree(tree);
    setRootVariables([{ key: 'host', value: 'a' }]);
    const env = useEnvironmentStore.getState();
    const built = vi.fn(env.getActiveVariables);
    act(() =>
      useEnvironmentStore.setState({
        environments: [{ id: 'e', name: 'Dev', variables: { hostname: { key: 'hostname', value: 'h', enabled: true } } }] as never,
        activeEnvironmentId: 'e',
        getActiveVariables: built,
      }),
    );
    render(<Field />);
    await userEvent.type(screen.getByLabelText('Field'), 'plain text/');
    expect(built).not.toHaveBeenCalled();

    await userEvent.keyboard('{{{{ho');
    const names = () => screen.getAllByRole('option').map((o) => o.textContent);
    expect(names()).toEqual(expect.arrayContaining([expect.stringContaining('host'), expect.stringContaining('hostname')]));
    // Four keys within the reference, the sources unchanged: the map of the first serves the rest.
    expect(built).toHaveBeenCalledTimes(1);
    act(() => useEnvironmentStore.setState({ getActiveVariables: env.getActiveVariables }));
  });
});

describe('variable inputs of many tabs', () => {
  it("look the active tab's collection up once per change of the tabs, and follow it when another tab is shown", () => {
    provideCollectionTree(tree);
    setRootVariables([{ key: 'host', value: 'a' }]);
    useEnvironmentStore.setState({ environments: [], activeEnvironmentId: null } as never);
    const tabs = Array.from({ length: 30 }, (_, i) => ({ id: `t${i}`, kind: 'http', collectionId: i === 0 ? 'root' : null }));
    act(() => useRequestTabsStore.setState({ tabs: tabs as never, activeTabId: 't1' }));
    // Twenty fields that take the active tab's collection, as a header table's do, and twenty that are given theirs.
    const { container } = render(
      <>
        {Array.from({ length: 20 }, (_, i) => (
          <VariableInput key={`a${i}`} value="{{host}}" onChange={() => {}} ariaLabel={`Active ${i}`} />
        ))}
        {Array.from({ length: 20 }, (_, i) => (
          <VariableInput key={`o${i}`} value="x" onChange={() => {}} collectionId="root" ariaLabel={`Own ${i}`} />
        ))}
      </>,
    );
    const find = Array.prototype.find;
    let searches = 0;
    vi.spyOn(Array.prototype, 'find').mockImplementation(function (this: unknown[], ...args: Parameters<typeof find>) {
      if (this === useRequestTabsStore.getState().tabs) searches++;
      return find.apply(this, args);
    });
    // Keys typed into a request: the tabs change, the active one stays.
    for (let k = 0; k < 5; k++) act(() => useRequestTabsStore.setState((st) => ({ tabs: st.tabs.map((t) => (t.id === 't1' ? { ...t, url: `u${k}` } : t)) })));
    expect(searches).toBeLessThanOrEqual(5);
    vi.restoreAllMocks();

    const classes = () => [...container.querySelectorAll('[data-var-name="host"]')].map((el) => el.getAttribute('data-var-class'));
    expect(new Set(classes())).toEqual(new Set(['unresolved']));
    act(() => useRequestTabsStore.setState({ activeTabId: 't0' }));
    expect(new Set(classes())).toEqual(new Set(['resolved']));
  });
});
