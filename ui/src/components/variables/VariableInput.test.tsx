import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Profiler, useState } from 'react';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { create } from 'zustand';
import { provideCollectionTree, type CollectionTreeNode, type CollectionTreeView } from '@/services/variables/sources';
import { useDefinedVariables } from '@/services/variables/scopes';
import { VariableInput, type VariableInputChange } from './VariableInput';

// Each drawing of a field's body asks which of its names are defined: counting the asks counts the drawings.
vi.mock(import('@/services/variables/scopes'), async (original) => {
  const scopes = await original();
  return { ...scopes, useDefinedVariables: vi.fn(scopes.useDefinedVariables) };
});
const bodyDrawings = vi.mocked(useDefinedVariables);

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

// The same cases for a field whose parent draws its value and for one that reads it from its store.
describe.each([
  ['given its value', false],
  ['reading its store', true],
])('variable input typing, %s', (_how, bySource) => {
  // A request's URL in a store of its own, drawn through the field as the address bar does.
  function storedField(initial: string, normalise: (text: string) => string = (t) => t) {
    const store = create<{ url: string }>(() => ({ url: initial }));
    const received: string[] = [];
    const bar = { drawings: 0 };
    const source = { read: () => store.getState().url, subscribe: (wake: () => void) => store.subscribe(wake) };
    function Bar() {
      bar.drawings++;
      const url = store((s) => (bySource ? '' : s.url));
      const onChange = (e: VariableInputChange) => {
        received.push(e.target.value);
        store.setState({ url: normalise(e.target.value) });
      };
      const shared = { onChange, collectionId: 'root', enableVariableSuggestions: true, enableVariablePeek: true, ariaLabel: 'URL' };
      return bySource ? <VariableInput source={source} {...shared} /> : <VariableInput value={url} {...shared} />;
    }
    render(<Bar />);
    return { store, received, bar, field: screen.getByLabelText('URL') as HTMLInputElement, overlay: screen.getByTestId('variable-overlay') };
  }
  const refs = (overlay: HTMLElement) => [...overlay.querySelectorAll('[data-var-name]')].map((el) => [el.getAttribute('data-var-name'), el.getAttribute('data-var-class')]);

  it('draws a plain key into the overlay alone, hands every text to the store, and draws the field again only for a new name', async () => {
    provideCollectionTree(tree);
    setRootVariables([{ key: 'host', value: 'a' }]);
    useEnvironmentStore.setState({ environments: [], activeEnvironmentId: null } as never);
    const { store, received, bar, field, overlay } = storedField('{{host}}/a');
    const hostSpan = overlay.querySelector('[data-var-name="host"]');
    bodyDrawings.mockClear();
    const barDrawings = bar.drawings;

    await userEvent.type(field, 'bc');
    expect(received).toEqual(['{{host}}/ab', '{{host}}/abc']);
    expect(store.getState().url).toBe('{{host}}/abc');
    expect(bodyDrawings).not.toHaveBeenCalled();
    // A field that reads its store has no parent drawn for a key either.
    expect(bar.drawings - barDrawings).toBe(bySource ? 0 : 2);
    expect(overlay.textContent).toBe('{{host}}/abc');
    expect(overlay.querySelector('[data-var-name="host"]')).toBe(hostSpan);

    // A key in the middle keeps the caret where it was typed.
    field.setSelectionRange(9, 9);
    await userEvent.keyboard('x');
    expect([field.value, field.selectionStart]).toEqual(['{{host}}/xabc', 10]);
    expect(overlay.textContent).toBe('{{host}}/xabc');

    // The list opening draws the field's body while its props are keys behind: the typed text stays.
    await userEvent.keyboard('{End}{{{{');
    expect(screen.getByRole('listbox', { name: 'Variable suggestions' })).toBeTruthy();
    expect([field.value, store.getState().url]).toEqual(['{{host}}/xabc{{', '{{host}}/xabc{{']);
    await userEvent.keyboard('{Escape}');
    bodyDrawings.mockClear();
    await userEvent.keyboard('nope}}');
    expect(bodyDrawings).toHaveBeenCalled();
    expect(field.value).toBe('{{host}}/xabc{{nope}}');
    expect(overlay.textContent).toBe(field.value);
    expect(refs(overlay)).toEqual([
      ['host', 'resolved'],
      ['nope', 'unresolved'],
    ]);
    // Defining the new name recolours it.
    setRootVariables([
      { key: 'host', value: 'a' },
      { key: 'nope', value: 'b' },
    ]);
    expect(refs(overlay)).toEqual([
      ['host', 'resolved'],
      ['nope', 'resolved'],
    ]);
  });

  it.each([
    ['another text', '{{other}}/x', '{{other}}/x'],
    ['the text it had before the keys', '{{host}}/a', '{{host}}/a'],
    ['no text', '', ''],
  ])('shows a value set from outside after keys were typed: %s', async (_what, outside, shown) => {
    provideCollectionTree(tree);
    setRootVariables([{ key: 'host', value: 'a' }]);
    const { store, field, overlay } = storedField('{{host}}/a');
    await userEvent.type(field, 'bc');
    act(() => store.setState({ url: outside }));
    expect(field.value).toBe(shown);
    expect(overlay.textContent).toBe(shown);
    expect(refs(overlay).map(([n]) => n)).toEqual(shown ? [shown.slice(2, shown.indexOf('}}'))] : []);
  });

  it('shows the text its store makes of a key when that differs from the key typed', async () => {
    const { field, overlay } = storedField('', (t) => t.toUpperCase());
    await userEvent.type(field, 'ab');
    expect(field.value).toBe('AB');
    expect(overlay.textContent).toBe('AB');
  });

  it('keeps showing its value when the parent refuses a change', async () => {
    const fixed = { read: () => '{{host}}/fixed', subscribe: () => () => {} };
    function Refusing() {
      if (bySource) return <VariableInput source={fixed} onChange={() => {}} collectionId="root" ariaLabel="Fixed" />;
      return <VariableInput value="{{host}}/fixed" onChange={() => {}} collectionId="root" ariaLabel="Fixed" />;
    }
    render(<Refusing />);
    const field = screen.getByLabelText('Fixed') as HTMLInputElement;
    await userEvent.type(field, 'xy');
    expect(field.value).toBe('{{host}}/fixed');
    expect(screen.getByTestId('variable-overlay').textContent).toBe('{{host}}/fixed');
  });

  it('puts a chosen name into the text with the caret after it', async () => {
    provideCollectionTree(tree);
    setRootVariables([{ key: 'host', value: 'a' }]);
    useEnvironmentStore.setState({ environments: [], activeEnvironmentId: null } as never);
    const { store, field, overlay } = storedField('x/');
    await userEvent.type(field, '{{{{ho');
    await userEvent.keyboard('{Enter}');
    expect([field.value, store.getState().url, field.selectionStart]).toEqual(['x/{{host}}', 'x/{{host}}', 10]);
    expect(refs(overlay)).toEqual([['host', 'resolved']]);
  });

  it('takes a tab into a multi-line text at the caret and keeps the last line in the overlay', async () => {
    const text = create<{ value: string }>(() => ({ value: 'a\nb' }));
    const source = { read: () => text.getState().value, subscribe: (wake: () => void) => text.subscribe(wake) };
    function Area() {
      const [value, setValue] = useState('a\nb');
      if (bySource) return <VariableInput source={source} onChange={(e) => text.setState({ value: e.target.value })} collectionId="root" multiline ariaLabel="Area" />;
      return <VariableInput value={value} onChange={(e) => setValue(e.target.value)} collectionId="root" multiline ariaLabel="Area" />;
    }
    render(<Area />);
    const area = screen.getByLabelText('Area') as HTMLTextAreaElement;
    area.focus();
    area.setSelectionRange(1, 1);
    await userEvent.keyboard('{Tab}');
    expect([area.value, area.selectionStart]).toEqual(['a\t\nb', 2]);
    expect(screen.getByTestId('variable-overlay').textContent).toBe('a\t\nb\u200b');
  });

  // The spans as drawn: each one's class, reference data and text.
  const spansOf = (overlay: HTMLElement) =>
    [...overlay.querySelectorAll('span')].map((el) => [el.getAttribute('class'), el.dataset.varStart, el.dataset.varName, el.dataset.varClass, el.textContent]);

  it.each([
    ['a key before a reference', '{{host}}/a', 'x{{host}}/a'],
    ['a reference closed', 'a/{{ho', 'a/{{host}}'],
    ['a reference broken open', 'a/{{host}}/b', 'a/{{host/b'],
    ['a paste of references over plain text', 'plain', '{{host}}:id/{{nope}}{{vault:key}}'],
    ['everything but a path cut', '{{host}}/:id/{{nope}}', ':id'],
    ['a reference renamed in place', '{{host}}/{{nope}}', '{{nope}}/{{host}}'],
    ['all of it cut', '{{host}}/x', ''],
  ])('draws the same spans after an edit as for the new text drawn afresh: %s', (_what, from, to) => {
    provideCollectionTree(tree);
    setRootVariables([{ key: 'host', value: 'a' }]);
    useEnvironmentStore.setState({ environments: [], activeEnvironmentId: null } as never);
    const { received, field, overlay } = storedField(from);
    fireEvent.change(field, { target: { value: to } });
    expect(received).toEqual([to]);
    const edited = spansOf(overlay);
    cleanup();
    const fresh = storedField(to);
    expect(edited).toEqual(spansOf(fresh.overlay));
    expect(fresh.overlay.textContent).toBe(to);
  });
});
