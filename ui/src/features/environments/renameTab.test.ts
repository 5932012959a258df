import { beforeEach, describe, expect, it } from 'vitest';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';

// The environment list renames the open editor tab of a renamed environment:
// a clean tab stays clean, and unsaved edits in it stay marked.

const tabs = () => useRequestTabsStore.getState();

beforeEach(() => useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} }));

describe('renameTabQuietly', () => {
  it.each([
    ['a clean tab takes the name and stays clean', false, false],
    ['a tab with unsaved edits takes the name and stays unsaved', true, true],
  ])('%s', (_name, editFirst, dirtyAfter) => {
    const id = tabs().openTab({ kind: 'environment', name: 'Staging', meta: { environmentId: 'e1' } });
    if (editFirst) tabs().updateTab(id, { body: 'edited' });
    tabs().renameTabQuietly(id, 'Production');
    expect(tabs().tabs[0]?.name).toBe('Production');
    expect(!!tabs().dirtyTabIds[id]).toBe(dirtyAfter);
  });

  it('an unknown tab changes nothing', () => {
    tabs().openTab({ name: 'A' });
    const before = tabs().tabs;
    tabs().renameTabQuietly('nope', 'B');
    expect(tabs().tabs).toBe(before);
  });
});
