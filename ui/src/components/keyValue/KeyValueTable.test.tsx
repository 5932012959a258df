import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { KeyValueTable, rowsAfterBlur, type KeyValueTableProps } from './KeyValueTable';
import { newKeyValueRow, withTrailingEmptyRow, type KeyValueRow } from './rows';

afterEach(cleanup);

const row = (fields: Partial<KeyValueRow>) => newKeyValueRow(fields);

describe('key/value rows', () => {
  it('keeps one empty row at the end, and removes only an empty deletable row that is not alone', () => {
    expect(withTrailingEmptyRow([])).toHaveLength(1);
    const onlyDescription = [row({ key: 'a' }), row({ description: 'note' })];
    expect(withTrailingEmptyRow(onlyDescription)).toBe(onlyDescription);
    expect(withTrailingEmptyRow([row({ type: 'file', filePath: '/x' })])).toHaveLength(2);

    const alone = [row({})];
    expect(rowsAfterBlur(alone, alone[0].id)).toBe(alone);
    const three = [row({ key: 'a' }), row({}), row({ key: 'c' })];
    expect(rowsAfterBlur(three, three[1].id).map((r) => r.key)).toEqual(['a', 'c']);
    expect(rowsAfterBlur(three, three[1].id, () => false)).toBe(three);
    const described = [row({ key: 'a' }), row({ description: 'kept' })];
    expect(rowsAfterBlur(described, described[1].id)).toBe(described);
  });
});

function Harness(props: Partial<KeyValueTableProps> & { initial: KeyValueRow[]; seen?: (rows: KeyValueRow[]) => void }) {
  const [rows, setRows] = useState(props.initial);
  return (
    <KeyValueTable
      {...props}
      rows={withTrailingEmptyRow(rows)}
      onRowsChange={(next) => {
        props.seen?.(next);
        setRows(next);
      }}
    />
  );
}

describe('KeyValueTable', () => {
  it('edits one row by id, grows an empty row to type into, and drops an emptied middle row on blur', async () => {
    const user = userEvent.setup();
    const seen = vi.fn();
    const first = row({ key: 'Accept', value: 'text/plain' });
    render(<Harness initial={[first]} seen={seen} keyLabel="Header" />);
    expect(screen.getAllByRole('columnheader').map((h) => h.textContent)).toEqual(['', 'KEY', 'VALUE', 'DESCRIPTION', '']);
    const names = () => screen.getAllByRole('textbox', { name: 'Header name' }) as HTMLInputElement[];
    expect(names()).toHaveLength(2);

    await user.type(names()[1], 'X');
    expect(names()).toHaveLength(3);
    expect(seen.mock.lastCall![0][0]).toEqual(first);

    await user.click(screen.getByRole('checkbox', { name: 'Enable Accept' }));
    expect(seen.mock.lastCall![0][0].enabled).toBe(false);

    await user.clear(names()[0]);
    await user.clear(screen.getAllByRole('textbox', { name: 'Value value' })[0]);
    await user.click(names()[1]);
    await waitFor(() => expect(names().map((i) => i.value)).toEqual(['X', '']));
  });

  it('keeps rows that may not be deleted, shows read-only cells as text, and names a chosen file by its base name', async () => {
    const user = userEvent.setup();
    const fixed = row({ key: 'Host', value: 'example.test', isDefault: true });
    const file = row({ key: 'photo', type: 'file' });
    const pick = vi.fn(async () => 'C:\\data\\photo.png');
    const seen = vi.fn();
    render(
      <Harness
        initial={[fixed, file]}
        seen={seen}
        formDataMode
        onSelectFile={pick}
        isKeyReadOnly={(r) => !!r.isDefault}
        isRowDeletable={(r) => !r.isDefault}
      />,
    );
    expect(screen.getByText('Host')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'Remove row' })).toHaveLength(2);
    expect(screen.getByText('—')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Select file' }));
    expect(pick).toHaveBeenCalledWith(file.id);
    await waitFor(() => expect(screen.getByText('photo.png')).toBeTruthy());
    expect(seen.mock.lastCall![0][1]).toMatchObject({ filePath: 'C:\\data\\photo.png', value: 'photo.png' });

    const hostValue = screen.getAllByRole('textbox', { name: 'Value value' })[0] as HTMLInputElement;
    await user.clear(hostValue);
    fireEvent.blur(hostValue);
    expect(seen.mock.lastCall![0].map((r: KeyValueRow) => r.key)).toContain('Host');
  });
});
