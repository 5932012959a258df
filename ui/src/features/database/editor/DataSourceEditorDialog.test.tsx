import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import { newDataSource } from '../stores/newDataSource';
import { useDataSourceStore } from '../stores/useDataSourceStore';
import { DataSourceEditorDialog } from './DataSourceEditorDialog';
import { saveRequests } from './editorModel';

const base = { ...newDataSource('acc', 0), id: 'ds1', hasPassword: true };
let calls: [string, Record<string, unknown>][];
let testAnswer: () => unknown;

beforeEach(() => {
  calls = [];
  testAnswer = () => ({ serverVersion: 'PostgreSQL 15.18', latencyMs: 4 });
  useDataSourceStore.setState({ dataSources: [base] });
  vi.mocked(invoke).mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    if (cmd === 'db_ds_save') return { ...base, ...(args.args as object) };
    if (cmd === 'db_ds_get') return base;
    if (cmd === 'db_ds_test') return testAnswer();
    return null;
  });
});
afterEach(cleanup);

const mount = (onClose = vi.fn()) => render(<DataSourceEditorDialog open dsId="ds1" onClose={onClose} />);
const field = (label: string | RegExp) => screen.getByLabelText(label) as HTMLInputElement;

describe('saving secrets', () => {
  it.each([
    ['a typed keychain password is set', { passwordMode: 'keychain', hasPassword: false, typed: { password: 'pw' }, cleared: [] }, [{ kind: 'password', value: 'pw' }]],
    ['leaving the mode keychain clears a stored password', { passwordMode: 'never', hasPassword: true, typed: {}, cleared: [] }, [{ kind: 'password' }]],
    ['a password typed in session mode is not stored', { passwordMode: 'session', hasPassword: false, typed: { password: 'pw' }, cleared: [] }, []],
    ['an SSH password typed and erased is cleared, untouched ones kept', { passwordMode: 'keychain', hasPassword: true, typed: {}, cleared: ['ssh_password'] }, [{ kind: 'ssh_password' }]],
  ] as const)('%s', (_name, c, want) => {
    const secrets = { password: '', ssh_password: '', ssh_passphrase: '', ssh_key_inline: '', ...c.typed };
    expect(saveRequests({ passwordMode: c.passwordMode, hasPassword: c.hasPassword, secrets, cleared: new Set(c.cleared) })).toEqual(want);
  });
});

describe('DataSourceEditorDialog', () => {
  it('saves an empty name as "New Data Source" and clears an erased password', async () => {
    const onClose = vi.fn();
    mount(onClose);
    expect(screen.getByLabelText('Password (saved — leave blank to keep)')).toBeTruthy();
    fireEvent.change(field('Name'), { target: { value: '   ' } });
    fireEvent.change(field('Password (saved — leave blank to keep)'), { target: { value: 'x' } });
    fireEvent.change(field('Password (saved — leave blank to keep)'), { target: { value: '' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(calls.find(([c]) => c === 'db_ds_save')?.[1]).toMatchObject({ args: { name: 'New Data Source', color: null } });
    expect(calls.find(([c]) => c === 'db_ds_clear_secret')?.[1]).toEqual({ dsId: 'ds1', accountId: 'acc', kind: 'password' });
    expect(onClose).toHaveBeenCalled();
  });

  it('keeps the dialog open with the typed values when the save fails, and touches no secret', async () => {
    const onClose = vi.fn();
    const onSaved = vi.fn();
    vi.mocked(invoke).mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push([cmd, args]);
      if (cmd === 'db_ds_save') throw 'database is locked';
      return null;
    });
    render(<DataSourceEditorDialog open dsId="ds1" onClose={onClose} onSaved={onSaved} />);
    fireEvent.change(field('Name'), { target: { value: 'Prod' } });
    fireEvent.change(field('Host'), { target: { value: 'db.internal' } });
    fireEvent.change(field('Password (saved — leave blank to keep)'), { target: { value: 'new-pass' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(screen.getByTestId('ds-save-error').textContent).toBe('database is locked');
    expect(onClose).not.toHaveBeenCalled();
    expect(onSaved).not.toHaveBeenCalled();
    expect(field('Name').value).toBe('Prod');
    expect(field('Host').value).toBe('db.internal');
    expect(field('Password (saved — leave blank to keep)').value).toBe('new-pass');
    expect(calls.map(([c]) => c)).toEqual(['db_ds_save']);
    // The list still shows the data source as it is stored.
    expect(useDataSourceStore.getState().getDataSource('ds1')?.name).toBe(base.name);
  });

  it('asks for the password again when the test kept the saved one back', async () => {
    testAnswer = () => Promise.reject('DB_PASSWORD_REQUIRED');
    mount();
    fireEvent.change(field('Host'), { target: { value: 'elsewhere' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Test connection' })));
    fireEvent.click(screen.getByRole('button', { name: 'Connection failed' }));
    expect(screen.getByText(/Password required: type it in the Password field/)).toBeTruthy();
  });

  it('refuses an emptied port instead of storing 0', () => {
    mount();
    fireEvent.change(field('Port'), { target: { value: '' } });
    expect(screen.getByText('Port must be a whole number from 1 to 65535.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('tests with no override until a secret is typed, and shows the server version', async () => {
    mount();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Test connection' })));
    expect(calls.find(([c]) => c === 'db_ds_test')?.[1]).toMatchObject({ args: { dsId: 'ds1', secretsOverride: null, trustedHostKeyFp: null } });
    expect(screen.getByTestId('ds-test-result').textContent).toContain('Connected — PostgreSQL 15.18 (4 ms)');
  });

  it('asks about an unknown host key, stores the trust and tests again with it', async () => {
    let first = true;
    testAnswer = () => {
      if (first) {
        first = false;
        return Promise.reject('SSH_HOST_KEY_UNKNOWN:SHA256:abc');
      }
      return { serverVersion: '15', latencyMs: 1 };
    };
    mount();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Test connection' })));
    expect(screen.getByText('SHA256:abc')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Trust and continue' })));
    expect(calls.find(([c]) => c === 'db_ds_trust_host_key')?.[1]).toEqual({ dsId: 'ds1', accountId: 'acc', fingerprint: 'SHA256:abc' });
    expect(calls.filter(([c]) => c === 'db_ds_test').at(-1)?.[1]).toMatchObject({ args: { trustedHostKeyFp: 'SHA256:abc' } });
  });

  it('shows a mismatch with both fingerprints, and any other failure behind "Connection failed"', async () => {
    testAnswer = () => Promise.reject('SSH_HOST_KEY_MISMATCH:SHA256:old:SHA256:new');
    mount();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Test connection' })));
    expect(screen.getByTestId('host-key-mismatch').textContent).toContain('Expected SHA256:old, got SHA256:new.');
    testAnswer = () => Promise.reject('password authentication failed for user "app"');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Test connection' })));
    fireEvent.click(screen.getByRole('button', { name: 'Connection failed' }));
    expect(screen.getByText('password authentication failed for user "app"')).toBeTruthy();
  });
});
