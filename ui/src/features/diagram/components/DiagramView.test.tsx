import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';

vi.mock('@/features/explorer', () => ({ openObjectTab: vi.fn() }));

import { openObjectTab } from '@/features/explorer';
import type { SchemaGraph } from '@/features/database';
import { createDiagramStore, type DiagramDeps } from '../useDiagramStore';
import { DiagramView } from './DiagramView';

const col = (name: string, pk = false) => ({ name, dataType: 'integer', nullable: false, isPrimaryKey: pk, isForeignKey: !pk });
const GRAPH: SchemaGraph = {
  tables: [
    { oid: 1, schema: 'public', name: 'customers', kind: 'table', comment: null, columns: [col('id', true)] },
    { oid: 2, schema: 'public', name: 'orders', kind: 'table', comment: null, columns: [col('id', true), col('customer_id')] },
    { oid: 3, schema: 'public', name: 'order_totals', kind: 'view', comment: null, columns: [col('total')] },
  ],
  foreignKeys: [{ name: 'orders_customer', fromTable: 2, fromColumns: ['customer_id'], toTable: { oid: 1, schema: 'public', name: 'customers' }, toColumns: ['id'], onDelete: 'NO ACTION', onUpdate: 'NO ACTION' }],
};

async function shown() {
  const deps: DiagramDeps = {
    api: { schemaGraph: async () => GRAPH, layoutGet: async () => null, layoutSave: vi.fn(async (a) => ({ positions: a.positions, viewport: a.viewport, hidden: a.hidden, updatedAt: 1 })) },
    runLayout: async (nodes) => ({ positions: nodes.map((n, i) => ({ id: n.id, x: i * 300, y: 0 })) }),
  };
  const store = createDiagramStore({ dsId: 'ds', database: 'app', schema: 'public', accountId: 'a' }, deps);
  await store.getState().loadLayout();
  await store.getState().loadGraph('s');
  render(
    <div style={{ width: 1000, height: 700, display: 'flex' }}>
      <DiagramView store={store} />
    </div>,
  );
  await screen.findAllByTestId('diagram-table');
  return store;
}

afterEach(cleanup);

describe('DiagramView', () => {
  it('hides a table from its menu and shows it again from the hidden list', async () => {
    const store = await shown();
    expect(screen.getByRole('button', { name: 'No hidden tables' })).toHaveProperty('disabled', true);
    const orders = screen.getAllByTestId('diagram-table').find((n) => n.dataset.name === 'orders')!;
    fireEvent.contextMenu(orders);
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Hide table' }));
    expect(store.getState().hidden).toEqual(['t2']);
    fireEvent.click(await screen.findByRole('button', { name: 'Hidden (1)' }));
    const entry = await screen.findByRole('menuitem', { name: /orders/ });
    expect(within(entry).getByText('Click to show')).toBeTruthy();
    fireEvent.click(entry);
    await waitFor(() => expect(store.getState().hidden).toEqual([]));
  });

  it('opens the object tab of a double-clicked table or view', async () => {
    await shown();
    const view = screen.getAllByTestId('diagram-table').find((n) => n.dataset.name === 'order_totals')!;
    fireEvent.doubleClick(view);
    expect(openObjectTab).toHaveBeenCalledWith({ dsId: 'ds', database: 'app', schema: 'public', name: 'order_totals', kind: 'view' }, false);
  });

  it('finds tables by name, or says there are none', async () => {
    await shown();
    const box = screen.getByLabelText('Find table…');
    fireEvent.change(box, { target: { value: 'ORDER' } });
    expect((await screen.findAllByRole('option')).map((o) => o.textContent)).toEqual(['public.orders', 'public.order_totals']);
    // Choosing one centres the canvas, which needs a laid-out page: the end-to-end test does it.
    fireEvent.change(box, { target: { value: 'zzz' } });
    expect(await screen.findByText('No matches')).toBeTruthy();
  });
});
