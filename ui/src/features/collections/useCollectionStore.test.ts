import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import type { CollectionNode, ItemVariable } from './model/itemData';
import { matchesSnapshot, nodeSnapshot, snapshotsEqual } from './model/tree';
import { COLLECTIONS_KEY, RECORD_MAX_WAIT_MS, RECORD_QUIET_MS, flushCollectionsRecord, useCollectionStore, writeCollectionsCloseRecord } from './useCollectionStore';

const vars = (n: number): Partial<ItemVariable>[] =>
  Array.from({ length: n }, (_, i) => ({ key: `k${i}`, value: `v${i}`, enabled: true, secret: false, sortOrder: i }));
const folder = (): CollectionNode => ({ id: 'f', parentId: null, workspaceId: 'w', name: 'F', sortOrder: 0, type: 'folder', variables: vars(3), description: 'd' });
const request: CollectionNode = { id: 'r', parentId: 'f', workspaceId: 'w', name: 'R', sortOrder: 0, type: 'request', method: 'GET' };

const store = () => useCollectionStore.getState();
const withVar = (i: number, patch: Partial<ItemVariable>) => store().getNode('f')!.variables!.map((v, j) => (j === i ? { ...v, ...patch } : v));

beforeEach(() => store().loadNodes([folder(), request]));

describe('an edit of a node', () => {
  it.each<[string, () => Partial<CollectionNode>, boolean]>([
    ['a changed value', () => ({ variables: withVar(1, { value: 'other' }) }), true],
    ['a changed variable name', () => ({ variables: withVar(0, { key: 'renamed' }) }), true],
    ['a variable switched off', () => ({ variables: withVar(2, { enabled: false }) }), true],
    ['a variable marked secret', () => ({ variables: withVar(2, { secret: true }) }), true],
    ['the variables reordered', () => ({ variables: [...store().getNode('f')!.variables!].reverse() }), true],
    ['a variable added', () => ({ variables: [...store().getNode('f')!.variables!, { key: 'new', value: '' }] }), true],
    ['a changed name', () => ({ name: 'G' }), true],
    ['a changed description', () => ({ description: 'e' }), true],
    ['a changed sort order', () => ({ sortOrder: 4 }), true],
    ['the same variables as a copy', () => ({ variables: store().getNode('f')!.variables!.map((v) => ({ ...v })) }), false],
    ['the same objects handed back', () => ({ variables: store().getNode('f')!.variables, name: 'F' }), false],
    ['no auth as null', () => ({ auth: null }), false],
    ['a field the dirty check does not track', () => ({ method: 'POST' }), false],
    ['a key whose value is undefined, as JSON drops it', () => ({ variables: withVar(0, { description: undefined }) }), false],
  ])('%s: unsaved %s', (_what, changes, dirty) => {
    store().updateNode('f', changes());
    expect(!!store().dirtyNodeIds.f).toBe(dirty);
    expect(!!store().savedNodeStates.f).toBe(dirty);
  });

  it('made and then undone, key by key, is as saved again, with its first saved state kept meanwhile', () => {
    const saved = nodeSnapshot(store().getNode('f')!);
    for (const value of ['v1x', 'v1xy', 'v1x']) store().updateNode('f', { variables: withVar(1, { value }) });
    expect(store().savedNodeStates.f).toEqual(saved);
    store().updateNode('f', { variables: withVar(1, { value: 'v1' }) });
    expect(store().dirtyNodeIds).toEqual({});
  });

  it('that hands back what the node holds changes nothing', () => {
    const before = store().nodes;
    store().updateNode('f', { name: 'F', variables: store().getNode('f')!.variables });
    expect(store().nodes).toBe(before);
  });

  it('is what the lookups by id answer, and the tree made anew is looked up whole again', () => {
    expect(store().getRootId('r')).toBe('f');
    store().updateNode('f', { variables: withVar(0, { value: 'x' }) });
    expect(store().getNode('f')!.variables![0].value).toBe('x');
    expect(store().getRootId('r')).toBe('f');
    store().updateNode('r', { parentId: null });
    expect(store().getRootId('r')).toBe('r');
    store().loadNodes([{ ...request, id: 'r2' }, { ...folder(), id: 'f' }]);
    expect([store().getNode('r'), store().getRootId('r2')]).toEqual([undefined, 'f']);
  });
});

describe('a node compared with its saved state without copying it', () => {
  // The comparison walks the node where the snapshot copied it through JSON: both must answer alike.
  const base = folder();
  it.each<[string, Partial<CollectionNode> | Record<string, unknown>, Partial<CollectionNode> | Record<string, unknown>]>([
    ['undefined in a list, null saved', { variables: [undefined as never] }, { variables: [null as never] }],
    ['NaN for null', { sortOrder: NaN }, { sortOrder: 0 }],
    ['NaN against NaN', { sortOrder: NaN }, { sortOrder: NaN }],
    ['a function in an object', { auth: { authType: 'bearer', f: () => 1 } as never }, { auth: { authType: 'bearer' } }],
    ['a date against its text', { settings: { http: { at: new Date(0) } } as never }, { settings: { http: { at: new Date(0).toJSON() } } }],
    ['a date against another', { settings: { http: { at: new Date(0) } } as never }, { settings: { http: { at: new Date(1) } } as never }],
    ['an empty list against none', { scripts: [] }, { scripts: undefined }],
    ['an empty object against none', { auth: {} }, { auth: null }],
    ['an empty object against an empty list', { auth: {} }, { auth: [] as never }],
    ['a list against an object', { variables: [{ key: 'a' }] }, { variables: { 0: { key: 'a' } } as never }],
    ['a longer list', { variables: vars(2) }, { variables: vars(3) }],
    ['a key more', { auth: { authType: 'basic', basicUsername: 'u' } }, { auth: { authType: 'basic' } }],
    ['a key left undefined', { auth: { authType: 'basic', basicUsername: undefined } }, { auth: { authType: 'basic' } }],
    ['a number against its text', { variables: [{ key: 'a', value: 1 as never }] }, { variables: [{ key: 'a', value: '1' }] }],
  ])('%s', (_what, live, saved) => {
    const node = { ...base, ...live } as CollectionNode;
    const snap = nodeSnapshot({ ...base, ...saved } as CollectionNode);
    expect(matchesSnapshot(node, snap)).toBe(snapshotsEqual(nodeSnapshot(node), snap));
  });

  it('answers no for a saved state of another shape', () => {
    const node = folder();
    expect(matchesSnapshot(node, { ...nodeSnapshot(node), extra: 1 })).toBe(false);
    expect(matchesSnapshot(node, [] as never)).toBe(false);
  });
});

describe('the record in local storage', () => {
  // A mark put in the record's place: gone once the record is written.
  const MARK = 'not written';
  const mark = () => window.localStorage.setItem(COLLECTIONS_KEY, MARK);
  const written = () => window.localStorage.getItem(COLLECTIONS_KEY) !== MARK;
  const stored = () => JSON.parse(window.localStorage.getItem(COLLECTIONS_KEY)!).state as { nodes: CollectionNode[]; dirtyNodeIds: Record<string, true> };
  const valueStored = () => stored().nodes.find((n) => n.id === 'f')!.variables![0].value;
  const type = (value: string) => store().updateNode('f', { variables: withVar(0, { value }) });

  beforeEach(() => {
    flushCollectionsRecord();
    vi.useFakeTimers();
    mark();
  });
  afterEach(() => {
    flushCollectionsRecord();
    vi.useRealTimers();
  });

  it('is written once typing pauses, not between keys', () => {
    for (let i = 0; i < 20; i++) {
      type(`key ${i}`);
      vi.advanceTimersByTime(RECORD_QUIET_MS / 4);
    }
    expect(written()).toBe(false);
    vi.advanceTimersByTime(RECORD_QUIET_MS);
    vi.runOnlyPendingTimers();
    expect(written()).toBe(true);
    expect(valueStored()).toBe('key 19');
    expect(stored().dirtyNodeIds).toEqual({ f: true });
  });

  it('is written during a long run of typing at the latest after the longest wait', () => {
    let i = 0;
    for (let t = 0; t <= RECORD_MAX_WAIT_MS; t += RECORD_QUIET_MS / 4) {
      type(`key ${i++}`);
      vi.advanceTimersByTime(RECORD_QUIET_MS / 4);
    }
    expect(written()).toBe(true);
  });

  it.each<[string, () => unknown]>([
    ['the page goes away', () => window.dispatchEvent(new Event('pagehide'))],
    ['the page unloads', () => window.dispatchEvent(new Event('beforeunload'))],
    ['another workspace is made active', () => useWorkspaceStore.setState({ activeWorkspaceId: `other-${Math.random()}` })],
    ['the window closes', () => writeCollectionsCloseRecord().catch(() => {})],
  ])('holds the last key at once when %s', (_when, leave) => {
    type('typed');
    type('typed last');
    expect(written()).toBe(false);
    leave();
    expect(valueStored()).toBe('typed last');
    // Nothing is left to write later.
    mark();
    vi.runOnlyPendingTimers();
    expect(written()).toBe(false);
  });

  it('is written when the page is hidden', () => {
    type('hidden');
    const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    hidden.mockRestore();
    expect(valueStored()).toBe('hidden');
  });
});
