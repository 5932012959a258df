import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { layOutTableScrollers } from '@/testing/scrollerLayout';
import { EnvironmentEditor } from './EnvironmentPanel';

// The draws of the table and of the toolkit's check boxes and plain inputs, counted to show what a key typed into a value draws again.
const draws = vi.hoisted(() => ({ Checkbox: 0, InputBase: 0, VirtualTable: 0 }));
vi.mock('@/components/VirtualTable', async (load) => {
  const real = await load<typeof import('@/components/VirtualTable')>();
  return {
    ...real,
    VirtualTable: (props: Parameters<typeof real.VirtualTable>[0]) => {
      draws.VirtualTable++;
      return <real.VirtualTable {...props} />;
    },
  };
});
vi.mock('@mui/material', async (load) => {
  const mui = await load<typeof import('@mui/material')>();
  const { createElement, forwardRef } = await import('react');
  const counted = (name: keyof typeof draws, Inner: React.ElementType) =>
    forwardRef(function Counted(props: Record<string, unknown>, ref) {
      draws[name]++;
      return createElement(Inner, { ...props, ref });
    });
  return { ...mui, Checkbox: counted('Checkbox', mui.Checkbox) as unknown as typeof mui.Checkbox, InputBase: counted('InputBase', mui.InputBase) as unknown as typeof mui.InputBase };
});

let undoLayout = () => {};
beforeEach(() => {
  undoLayout = layOutTableScrollers(800);
});
afterEach(() => {
  cleanup();
  undoLayout();
});

const tab = { id: 'tab-env', kind: 'environment', title: 'Staging', meta: { environmentId: 'env-1' } } as unknown as TabPanelProps['tab'];

describe('environment editor', () => {
  it('takes a name typed into the empty row as one variable, and keeps one empty row after it', async () => {
    useEnvironmentStore.setState({ environments: [{ id: 'env-1', name: 'Staging', variables: {} }] as never });
    render(<EnvironmentEditor tab={tab} updateTab={() => {}} />);
    const user = userEvent.setup();
    await user.click(screen.getByRole('textbox', { name: 'Variable name' }));
    await user.keyboard('baseUrl');
    const names = screen.getAllByRole('textbox', { name: 'Variable name' }) as HTMLInputElement[];
    expect(names.map((n) => n.value)).toEqual(['baseUrl', '']);
    expect(document.activeElement).toBe(names[0]);
  });
});

describe('environment editor typing', () => {
  it("draws a value's cell alone for a key typed into it, not the table, and the row's name, check boxes and buttons still follow their own edits", async () => {
    const v = (key: string, value: string) => ({ key, value, enabled: true, secret: false });
    useEnvironmentStore.setState({ environments: [{ id: 'env-1', name: 'Staging', variables: { a: v('a', '1'), b: v('b', '2') } }] as never });
    render(<EnvironmentEditor tab={tab} updateTab={() => {}} />);
    const user = userEvent.setup();
    await user.click(screen.getAllByRole('textbox', { name: 'Variable value' })[1]);
    const before = { ...draws };
    await user.keyboard('{End}xyz');
    expect(draws).toEqual(before);
    expect((screen.getAllByRole('textbox', { name: 'Variable value' })[1] as HTMLInputElement).value).toBe('2xyz');

    await user.click(screen.getAllByRole('checkbox', { name: 'Mark as secret' })[1]);
    expect(screen.getByLabelText('Variable value', { selector: 'input[type="password"]' })).toHaveProperty('value', '2xyz');
    await user.click(screen.getByRole('button', { name: 'Reveal' }));
    await user.click(screen.getByRole('button', { name: 'Hide' }));
    expect(screen.getByRole('button', { name: 'Reveal' })).toBeTruthy();
    await user.click(screen.getAllByRole('checkbox', { name: 'Enabled' })[0]);
    expect((screen.getAllByRole('checkbox', { name: 'Enabled' }) as HTMLInputElement[]).map((c) => c.checked)).toEqual([false, true, true]);
  });
});

describe('environment editor and changes stored elsewhere', () => {
  const v = (key: string, value: string) => ({ key, value, enabled: true, secret: false });
  it('shows a variable added elsewhere, keeps the user edits, and drops what was deleted and not edited', async () => {
    useEnvironmentStore.setState({ environments: [{ id: 'env-1', name: 'Staging', variables: { a: v('a', '1'), b: v('b', '2'), c: v('c', '3') } }] as never });
    render(<EnvironmentEditor tab={tab} updateTab={() => {}} />);
    const user = userEvent.setup();
    const values = () => (screen.getAllByRole('textbox', { name: 'Variable value' }) as HTMLInputElement[]).map((i) => i.value);
    const names = () => (screen.getAllByRole('textbox', { name: 'Variable name' }) as HTMLInputElement[]).map((i) => i.value);
    // The user edits b; meanwhile a is changed, b changed too, c deleted and d added elsewhere.
    await user.click(screen.getAllByRole('textbox', { name: 'Variable value' })[1]);
    await user.keyboard('{End}x');
    act(() =>
      useEnvironmentStore.setState({ environments: [{ id: 'env-1', name: 'Staging', variables: { a: v('a', 'one'), b: v('b', 'two'), d: v('d', '4') } }] as never }),
    );
    expect(names()).toEqual(['a', 'b', 'd', '']);
    expect(values().slice(0, 3)).toEqual(['one', '2x', '4']);
  });
});

describe('a long environment, drawn a window of rows at a time', () => {
  const many = (n: number) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`var_${i}`, { key: `var_${i}`, value: `value ${i}`, enabled: true, secret: false }]));
  const open = () => {
    undoLayout();
    undoLayout = layOutTableScrollers(400);
    useEnvironmentStore.setState({ environments: [{ id: 'env-1', name: 'Staging', variables: many(200) }] as never });
    render(<EnvironmentEditor tab={tab} updateTab={() => {}} />);
    return screen.getByRole('table', { name: 'Environment variables' });
  };
  const drawn = (table: HTMLElement) =>
    [...table.querySelectorAll<HTMLElement>('[data-row-index]')].map((r) => ({
      at: Number(r.getAttribute('aria-rowindex')),
      name: (r.querySelector('[aria-label="Variable name"]') as HTMLInputElement).value,
    }));
  const rowOf = (el: Element | null) => el?.closest('[role="row"]') as HTMLElement;
  const scrollTo = (table: HTMLElement, top: number) =>
    act(() => {
      table.scrollTop = top;
      table.dispatchEvent(new Event('scroll'));
    });

  it('draws the rows in its window only, each with its place in the whole for a screen reader', () => {
    const table = open();
    // 200 variables, the empty row and the header.
    expect(table.getAttribute('aria-rowcount')).toBe('202');
    const top = drawn(table);
    expect(top.length).toBeGreaterThan(5);
    expect(top.length).toBeLessThan(30);
    expect(top[0]).toEqual({ at: 2, name: 'var_0' });
    expect(top.every((r, i) => r.at === i + 2 && r.name === `var_${i}`)).toBe(true);

    scrollTo(table, 1_000_000);
    const end = drawn(table);
    expect(end.length).toBeLessThan(30);
    expect(end.slice(-2)).toEqual([
      { at: 201, name: 'var_199' },
      { at: 202, name: '' },
    ]);
  });

  it('keeps the rows it drew while its tab is hidden, where its box and scroll offset read as none', () => {
    const table = open();
    scrollTo(table, 4000);
    const shown = drawn(table);
    undoLayout();
    undoLayout = layOutTableScrollers(0);
    scrollTo(table, 0);
    expect(drawn(table)).toEqual(shown);
  });

  it.each([
    { way: 'Tab from the last field of the last row drawn', shift: false },
    { way: 'Shift+Tab from the first field of the first row drawn', shift: true },
  ])('$way goes on into the row beyond it, draws it and scrolls it into view', async ({ shift }) => {
    const table = open();
    const user = userEvent.setup();
    if (shift) scrollTo(table, 4000);
    const rows = [...table.querySelectorAll<HTMLElement>('[data-row-index]')];
    const from = shift ? rows[0] : rows[rows.length - 1];
    const index = Number(from.dataset.rowIndex);
    const beyond = shift ? index - 1 : index + 1;
    expect(table.querySelector(`[data-row-index="${beyond}"]`)).toBeNull();
    const stops = [...from.querySelectorAll<HTMLElement>('input, button')];
    act(() => (shift ? stops[0] : stops[stops.length - 1]).focus());
    const before = table.scrollTop;

    await user.keyboard(shift ? '{Shift>}{Tab}{/Shift}' : '{Tab}');
    const row = rowOf(document.activeElement);
    expect(row?.getAttribute('aria-rowindex')).toBe(String(beyond + 2));
    // Into the row at its near end: its Enabled box going down, its Delete button going up.
    expect(document.activeElement?.getAttribute('aria-label')).toBe(shift ? 'Delete variable' : 'Enabled');
    expect(shift ? table.scrollTop < before : table.scrollTop > before).toBe(true);
    // And on through the row as Tab goes.
    await user.keyboard(shift ? '{Shift>}{Tab}{/Shift}' : '{Tab}{Tab}');
    expect((document.activeElement as HTMLInputElement).value).toBe(shift ? `value ${beyond}` : `var_${beyond}`);
  });

  it('keeps a row being typed into, and the focus in it, while it is scrolled out of the window', async () => {
    const table = open();
    const user = userEvent.setup();
    const field = screen.getAllByRole('textbox', { name: 'Variable name' })[2] as HTMLInputElement;
    await user.click(field);
    await user.keyboard('{End}_a');
    scrollTo(table, 6000);
    const far = drawn(table).find((r) => r.at > 100)!.name;
    expect(document.activeElement).toBe(field);
    await user.keyboard('b');
    // Another row takes the focus: the row typed into leaves the page with its window, and comes back as typed.
    await user.click(screen.getAllByRole('textbox', { name: 'Variable name' }).find((f) => (f as HTMLInputElement).value === far)!);
    expect(drawn(table).map((r) => r.name)).not.toContain('var_2_ab');
    scrollTo(table, 0);
    expect(drawn(table)[2]).toEqual({ at: 4, name: 'var_2_ab' });
  });
});
