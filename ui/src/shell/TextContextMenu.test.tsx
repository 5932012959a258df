import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { fakeProgram } from '@/testing/seed';
import { TextContextMenu } from './TextContextMenu';

afterEach(() => {
  cleanup();
  delete window.__BREVANE__;
});

function Page() {
  return (
    <>
      <input aria-label="Editable" defaultValue="hello world" />
      <input aria-label="Locked" defaultValue="read only text" readOnly />
      <input aria-label="Box" type="checkbox" />
      <p>plain paragraph</p>
      <TextContextMenu />
    </>
  );
}

const disabled = (name: string) => screen.getByRole('menuitem', { name: new RegExp(`^${name}`) }).getAttribute('aria-disabled') === 'true';

describe('text context menu', () => {
  it('offers Copy and Select all on a read-only field with a selection, and copies through the clipboard', async () => {
    const p = fakeProgram();
    render(<Page />);
    const locked = screen.getByRole('textbox', { name: 'Locked' }) as HTMLInputElement;
    locked.setSelectionRange(0, 4);
    fireEvent.contextMenu(locked, { clientX: 10, clientY: 10 });
    await screen.findByRole('menu');
    expect([disabled('Cut'), disabled('Copy'), disabled('Paste'), disabled('Select all')]).toEqual([true, false, true, false]);
    await userEvent.click(screen.getByRole('menuitem', { name: /^Copy/ }));
    await waitFor(() => expect(p.calls('plugin:clipboard-manager|write_text')).toEqual([{ text: 'read' }]));
  });

  it('without a selection on an editable field only Paste and Select all are open', async () => {
    fakeProgram({ 'plugin:clipboard-manager|read_text': () => 'X' });
    render(<Page />);
    const field = screen.getByRole('textbox', { name: 'Editable' }) as HTMLInputElement;
    field.setSelectionRange(5, 5);
    fireEvent.contextMenu(field);
    await screen.findByRole('menu');
    expect([disabled('Cut'), disabled('Copy'), disabled('Paste'), disabled('Select all')]).toEqual([true, true, false, false]);
  });

  it('shows no menu on a checkbox or plain text, and the page\'s own menu is held back there too', () => {
    render(<Page />);
    for (const target of [screen.getByRole('checkbox', { name: 'Box' }), screen.getByText('plain paragraph')]) {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
      expect(screen.queryByRole('menu')).toBeNull();
    }
  });
});
