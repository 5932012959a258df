import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { setWorkbenchHooks, workbenchHooks } from '@/stores/workbenchHooks';
import { CommandPalette, filterEntries, paletteEntries } from './CommandPalette';
import { useGlobalShortcuts } from './shortcuts';

function Workbench({ onFieldKey }: { onFieldKey?: (key: string) => void }) {
  useGlobalShortcuts(true);
  return (
    <>
      <input aria-label="Field" onKeyDown={(e) => onFieldKey?.(e.key)} />
      <CommandPalette />
    </>
  );
}

const original = { ...workbenchHooks };
beforeAll(() => registerBuiltinTabKinds());
beforeEach(() => {
  useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
  useUiStore.setState({ commandPaletteOpen: false, activeView: 'collection', consoleOpen: false });
  setWorkbenchHooks(original);
});
afterEach(cleanup);

const labels = () => screen.queryAllByRole('option').map((o) => o.textContent);
const selectedLabel = () => screen.getAllByRole('option').find((o) => o.getAttribute('aria-selected') === 'true')?.textContent;

describe('command palette', () => {
  it('filters by the query as typed, ignoring case only', () => {
    const entries = paletteEntries();
    expect(filterEntries(entries, '  new')).toEqual([]);
    expect(filterEntries(entries, 'graph').map((e) => e.label)).toEqual(['New GraphQL Request']);
    expect(filterEntries(entries, 'TOGGLE').map((e) => e.id)).toEqual(['toggle-theme']);
    expect(filterEntries(entries, ' ')).toBe(entries);
  });

  it('opens with Ctrl+K, runs the chosen entry with Enter and closes', async () => {
    const user = userEvent.setup();
    render(<Workbench />);
    await user.keyboard('{Control>}{Shift>}K{/Shift}{/Control}');
    expect(useUiStore.getState().commandPaletteOpen).toBe(false);
    await user.keyboard('{Control>}k{/Control}');
    const input = await screen.findByRole('textbox', { name: 'Command' });
    await waitFor(() => expect(document.activeElement).toBe(input));
    expect(labels()).toHaveLength(paletteEntries().length);
    await user.type(input, 'graph');
    expect(labels()).toEqual(['New GraphQL Request']);
    await user.keyboard('{Enter}');
    await waitFor(() => expect(useUiStore.getState().commandPaletteOpen).toBe(false));
    expect(useRequestTabsStore.getState().tabs.map((t) => [t.kind, t.name])).toEqual([['graphql', 'New GraphQL Request']]);
    expect(useUiStore.getState().activeView).toBe('request');
  });

  it('moves the selection within the matches, does nothing on Enter without one, and Escape closes it', async () => {
    const user = userEvent.setup();
    render(<Workbench />);
    await user.keyboard('{Control>}k{/Control}');
    const input = await screen.findByRole('textbox', { name: 'Command' });
    await user.type(input, 'new m');
    expect(labels()).toEqual(['New MQTT', 'New Markdown']);
    for (let i = 0; i < 10; i++) await user.keyboard('{ArrowDown}');
    expect(selectedLabel()).toBe('New Markdown');
    await user.keyboard('{ArrowUp}{ArrowUp}');
    expect(selectedLabel()).toBe('New MQTT');

    await user.clear(input);
    await user.type(input, '  new');
    expect(labels()).toEqual([]);
    expect(screen.getByText('No matching command.')).toBeTruthy();
    await user.keyboard('{Enter}');
    expect(useUiStore.getState().commandPaletteOpen).toBe(true);
    expect(useRequestTabsStore.getState().tabs).toEqual([]);
    await user.keyboard('{Escape}');
    await waitFor(() => expect(useUiStore.getState().commandPaletteOpen).toBe(false));

    // Opening again starts with an empty query and the first entry selected.
    await user.keyboard('{Control>}k{/Control}');
    await waitFor(() => expect((screen.getByRole('textbox', { name: 'Command' }) as HTMLInputElement).value).toBe(''));
    expect(selectedLabel()).toBe('New HTTP RequestCtrl+N');
  });

  it('runs a hovered entry on click, and "Open Console" toggles the console', async () => {
    const user = userEvent.setup();
    render(<Workbench />);
    await user.keyboard('{Control>}k{/Control}');
    await user.type(await screen.findByRole('textbox', { name: 'Command' }), 'console');
    await user.click(screen.getByRole('option', { name: /Open Console/ }));
    expect(useUiStore.getState().consoleOpen).toBe(true);
  });
});

describe('global shortcuts', () => {
  it('Ctrl+N opens exactly one HTTP tab and leaves the view; Ctrl+S saves without reaching the field', async () => {
    const user = userEvent.setup();
    const save = vi.fn(async () => 'saved' as const);
    setWorkbenchHooks({ saveTab: save });
    const fieldKeys: string[] = [];
    render(<Workbench onFieldKey={(k) => fieldKeys.push(k)} />);
    await user.click(screen.getByRole('textbox', { name: 'Field' }));
    await user.keyboard('{Control>}n{/Control}');
    expect(useRequestTabsStore.getState().tabs.map((t) => t.kind)).toEqual(['http']);
    expect(useUiStore.getState().activeView).toBe('collection');

    useUiStore.setState({ activeView: 'request' });
    fieldKeys.length = 0;
    await user.keyboard('{Control>}s{/Control}');
    await waitFor(() => expect(save).toHaveBeenCalledWith(useRequestTabsStore.getState().activeTabId));
    expect(fieldKeys).not.toContain('s');
  });
});
