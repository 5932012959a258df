import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';

import type { DataSource } from '../service/types';
import { PasswordPromptDialog } from './PasswordPromptDialog';


afterEach(cleanup);

function ds(passwordMode: DataSource['passwordMode'], id = 'd1'): DataSource {
  return {
    id,
    accountId: 'a',
    name: 'Orders',
    folder: '',
    color: null,
    passwordMode,
    sshHostKeyFp: null,
    sortOrder: 0,
    createdAt: 1,
    updatedAt: 1,
    hasPassword: false,
    hasSshPassword: false,
    hasSshPassphrase: false,
    hasSshKeyInline: false,
    config: { host: 'db.local', port: 5433, database: 'shop', user: 'ann', sslMode: 'prefer', ssh: null, readOnly: false, connectTimeoutSec: 10 },
  };
}

describe('the password prompt', () => {
  it('submits the typed password, with the remember choice only for session data sources', () => {
    const onSubmit = vi.fn();
    render(<PasswordPromptDialog dataSource={ds('session')} onCancel={() => {}} onSubmit={onSubmit} />);
    expect(screen.getByText('Password for Orders')).toBeTruthy();
    expect(screen.getByText('ann@db.local:5433/shop')).toBeTruthy();
    const connect = screen.getByRole('button', { name: 'Connect' }) as HTMLButtonElement;
    expect(connect.disabled).toBe(true);
    const field = screen.getByLabelText('Password');
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: 's3cret' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onSubmit).toHaveBeenLastCalledWith({ password: 's3cret', rememberForSession: true });
    fireEvent.click(screen.getByLabelText('Remember for this app session'));
    fireEvent.click(connect);
    expect(onSubmit).toHaveBeenLastCalledWith({ password: 's3cret', rememberForSession: false });
  });

  it('says when the password is never kept, and renders nothing without a data source', () => {
    const { rerender } = render(<PasswordPromptDialog dataSource={ds('never')} onCancel={() => {}} onSubmit={() => {}} />);
    expect(screen.getByText(/never save its password/)).toBeTruthy();
    expect(screen.queryByLabelText('Remember for this app session')).toBeNull();
    rerender(<PasswordPromptDialog dataSource={null} onCancel={() => {}} onSubmit={() => {}} />);
    expect(screen.queryByText('Password for Orders')).toBeNull();
  });
});
