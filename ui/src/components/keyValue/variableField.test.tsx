import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import type { VariableFieldProps } from './variableField';

afterEach(cleanup);

// Each case loads the table's module afresh after registering, as the page does:
// the areas register at start, the table's code comes later with a panel.
async function tableAfter(register: (m: typeof import('./variableField')) => void) {
  vi.resetModules();
  register(await import('./variableField'));
  const { KeyValueTable } = await import('./KeyValueTable');
  const { newKeyValueRow } = await import('./rows');
  render(<KeyValueTable rows={[newKeyValueRow({ key: 'host', value: '{{base}}' })]} onRowsChange={() => {}} enableVariableSuggestions />);
}

const Field = (p: VariableFieldProps) => <input data-testid="variable-field" aria-label={p.ariaLabel} value={p.value} onChange={(e) => p.onChange(e.target.value)} />;

describe('the variable input of key/value tables', () => {
  it('draws the input a loader brings at the table’s first drawing, having loaded it once', async () => {
    const load = vi.fn(async () => Field);
    await tableAfter((m) => m.registerVariableFieldLoader(load));
    expect(screen.getAllByTestId('variable-field').map((e) => (e as HTMLInputElement).value)).toEqual(['host', '{{base}}']);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('falls back to plain inputs when the loader fails, and says why', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await tableAfter((m) => m.registerVariableFieldLoader(() => Promise.reject(new Error('chunk gone'))));
    expect(screen.queryByTestId('variable-field')).toBeNull();
    expect(screen.getByDisplayValue('{{base}}')).toBeTruthy();
    expect(String(error.mock.calls[0]?.[1])).toContain('chunk gone');
  });
});
