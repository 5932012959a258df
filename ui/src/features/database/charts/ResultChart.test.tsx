import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn(async () => null) }));
vi.mock('@/platform/dialog', () => ({ save: vi.fn(async () => '/tmp/chart.svg') }));

import { invoke } from '@/platform/invoke';
import { useNotificationStore } from '@/stores/useNotificationStore';
import { ResultChart } from './ResultChart';

afterEach(cleanup);

const counts = [
  { name: 'status', typeName: 'text' },
  { name: 'n', typeName: 'int8' },
];

describe('ResultChart', () => {
  it('starts a few positive counts as a pie with shares, and turns them into lines on request', () => {
    render(<ResultChart columns={counts} rows={[['ok', '3'], ['error', '1']]} />);
    expect(screen.getByRole('img', { name: 'Pie chart' })).toBeTruthy();
    expect(within(screen.getByTestId('pie-legend')).getByText('75.0%')).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole('combobox', { name: 'Type' }));
    fireEvent.click(screen.getByRole('option', { name: 'Line' }));
    expect(screen.getByRole('img', { name: 'Line chart' }).querySelectorAll('circle')).toHaveLength(2);
    expect((screen.getByRole('combobox', { name: 'Aggregation' }) as HTMLElement).textContent).toBe('None (raw rows)');
  });

  it('asks for columns when a result has none to plot, and draws once they are picked', () => {
    const text = [
      { name: 'a', typeName: 'text' },
      { name: 'b', typeName: 'text' },
    ];
    render(<ResultChart columns={text} rows={[['x', '2'], ['y', '3']]} />);
    expect(screen.getByText('No suitable columns for a chart — pick an X and at least one Y column above.')).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole('combobox', { name: 'Type' }));
    fireEvent.click(screen.getByRole('option', { name: 'Bar' }));
    expect(screen.getByRole('img', { name: 'Bar chart' }).querySelectorAll('rect').length).toBeGreaterThan(2);
  });

  it('exports the drawn chart as an SVG file with its XML declaration', async () => {
    render(<ResultChart columns={counts} rows={[['ok', '3'], ['error', '1']]} hasMore onFetchAll={() => {}} />);
    expect(screen.getByText(/Chart uses the 2 rows already fetched\./)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Export chart as SVG…' }));
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('write_text_file', expect.anything()));
    const { path, contents } = vi.mocked(invoke).mock.calls[0][1] as { path: string; contents: string };
    expect(path).toBe('/tmp/chart.svg');
    expect(contents.startsWith('<?xml version="1.0" encoding="UTF-8"?>\n<svg')).toBe(true);
    expect(contents).toContain('xmlns="http://www.w3.org/2000/svg"');
    expect(useNotificationStore.getState().notification?.message).toBe('Exported chart to /tmp/chart.svg');
  });
});
