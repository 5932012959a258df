import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { SidebarList, SidebarListItem, type SidebarListAction } from './SidebarList';

afterEach(cleanup);

interface Thing {
  id: string;
  name: string;
}

function renderList(things: Thing[], opts: { onRename?: (id: string, name: string) => void; actions?: (t: Thing) => SidebarListAction[]; onOpen?: (id: string) => void } = {}) {
  const onPlus = vi.fn();
  render(
    <SidebarList title="Things" label="Things" plusLabel="New thing" onPlus={onPlus} emptyText="No things yet." items={things} itemKey={(t) => t.id}>
      {(t) => (
        <SidebarListItem
          name={t.name}
          onOpen={() => opts.onOpen?.(t.id)}
          onRename={opts.onRename ? (name) => opts.onRename?.(t.id, name) : undefined}
          renameLabel="Thing name"
          actionsLabel="Thing actions"
          actions={opts.actions?.(t) ?? [{ label: 'Rename', rename: true }]}
        />
      )}
    </SidebarList>,
  );
  return { onPlus };
}

describe('the shared sidebar list', () => {
  it('shows the empty line instead of a list, and its + button makes a new one', async () => {
    const { onPlus } = renderList([]);
    expect(screen.getByText('No things yet.')).toBeTruthy();
    expect(screen.queryByRole('list', { name: 'Things' })).toBeNull();
    await userEvent.setup().click(screen.getByRole('button', { name: 'New thing' }));
    expect(onPlus).toHaveBeenCalledOnce();
  });

  it('opens a row on a click and lists the rows in the order given', async () => {
    const onOpen = vi.fn();
    renderList(
      [
        { id: 'b', name: 'Beta' },
        { id: 'a', name: 'Alpha' },
      ],
      { onOpen },
    );
    const rows = screen.getAllByRole('listitem').map((li) => li.textContent);
    expect(rows).toEqual(['Beta', 'Alpha']);
    await userEvent.setup().click(screen.getByText('Alpha'));
    expect(onOpen).toHaveBeenCalledWith('a');
  });

  // A double click edits in place with the text selected; Enter keeps, Escape drops.
  it.each([
    ['a new name, trimmed', '  Gamma  {Enter}', ['Gamma']],
    ['the same name', 'Beta{Enter}', []],
    ['an empty name', '   {Enter}', []],
    ['Escape', 'Gamma{Escape}', []],
  ])('renaming with %s', async (_, typed, renamed) => {
    const onRename = vi.fn();
    renderList([{ id: 'b', name: 'Beta' }], { onRename });
    const user = userEvent.setup();
    await user.dblClick(screen.getByText('Beta'));
    const field = screen.getByRole<HTMLInputElement>('textbox', { name: 'Thing name' });
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 4]);
    await user.clear(field);
    await user.type(field, typed);
    expect(onRename.mock.calls.map((c) => c[1])).toEqual(renamed);
    expect(screen.queryByRole('textbox', { name: 'Thing name' })).toBeNull();
    expect(screen.getByText('Beta')).toBeTruthy();
  });

  it('starts renaming from the menu once the menu has gone, keeping the field focused', async () => {
    const onRename = vi.fn();
    renderList([{ id: 'b', name: 'Beta' }], { onRename });
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Thing actions' }));
    await user.click(screen.getByRole('menuitem', { name: 'Rename' }));
    const field = await screen.findByRole('textbox', { name: 'Thing name' });
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(document.activeElement).toBe(field);
    await user.keyboard('Delta{Enter}');
    expect(onRename).toHaveBeenCalledWith('b', 'Delta');
  });

  it('runs the chosen action, and a disabled one cannot be chosen', async () => {
    const start = vi.fn();
    const copy = vi.fn();
    renderList([{ id: 'b', name: 'Beta' }], {
      actions: () => [
        { label: 'Start', onSelect: start },
        { label: 'Copy URL', onSelect: copy, disabled: true },
      ],
    });
    const user = userEvent.setup();
    await user.click(screen.getByRole('button', { name: 'Thing actions' }));
    expect(screen.getByRole('menuitem', { name: 'Copy URL' }).getAttribute('aria-disabled')).toBe('true');
    await user.click(screen.getByRole('menuitem', { name: 'Start' }));
    expect(start).toHaveBeenCalledOnce();
    expect(copy).not.toHaveBeenCalled();
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
  });

  it('does not rename on a double click when the list gives no rename', async () => {
    renderList([{ id: 'b', name: 'Beta' }]);
    await userEvent.setup().dblClick(screen.getByText('Beta'));
    expect(screen.queryByRole('textbox')).toBeNull();
  });
});
