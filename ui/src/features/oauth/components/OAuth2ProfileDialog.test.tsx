import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { useOAuth2Store } from '../useOAuth2Store';
import { newProfileForm } from '../model/mapping';
import { OAuth2ProfileDialog } from './OAuth2ProfileDialog';

// The editor as a user fills it in: what Save needs, what each grant shows,
// and what reaches the store.

vi.mock('../api', () => ({
  oauth2Service: { saveProfile: vi.fn(async () => null), deleteProfile: vi.fn(async () => null), saveTokens: vi.fn(async () => null), clearTokens: vi.fn(async () => null) },
}));

beforeEach(() => {
  useOAuth2Store.getState().reset();
  useWorkspaceStore.getState().loadWorkspaces([{ id: 'w1', name: 'W' }], 'w1');
});
afterEach(cleanup);

const field = (label: string) => screen.getByLabelText(label, { selector: 'input,textarea' }) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const save = () => screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
function chooseGrant(name: string) {
  fireEvent.mouseDown(within(screen.getByRole('region', { name: 'General' })).getAllByRole('combobox')[0]);
  fireEvent.click(screen.getByRole('option', { name }));
}

describe('the OAuth 2.0 profile editor', () => {
  it('holds Save until name, client id and the grant\'s URLs are filled; a name of blanks does not count', () => {
    const saved = vi.fn();
    render(<OAuth2ProfileDialog open onClose={() => {}} onSaved={saved} />);
    expect(screen.getByText('New OAuth 2.0 profile')).toBeTruthy();
    type('Name', '   ');
    type('Client ID', 'cid');
    type('Auth URL', 'https://id.example/auth');
    type('Token URL', 'https://id.example/token');
    expect(save().disabled).toBe(true);
    type('Name', 'My API');
    expect(save().disabled).toBe(false);
    type('Token URL', '');
    expect(save().disabled).toBe(true);
    chooseGrant('Implicit (legacy)');
    expect(save().disabled).toBe(false);
    expect(screen.queryByLabelText('Token URL', { selector: 'input,textarea' })).toBeNull();
    expect(screen.queryByText('REFRESH REQUEST PARAMS')).toBeNull();
    expect(screen.queryByText('TOKEN REQUEST PARAMS')).toBeNull();
  });

  it('hides the sign-in fields for client credentials but saves their values, with the extra rows', () => {
    const saved = vi.fn();
    render(<OAuth2ProfileDialog open onClose={() => {}} onSaved={saved} />);
    type('Name', 'Service');
    type('Client ID', 'svc');
    type('Auth URL', 'https://id.example/auth');
    type('State', 'fixed');
    fireEvent.click(screen.getAllByRole('button', { name: 'Add param' })[0]);
    const authRows = screen.getByRole('group', { name: 'AUTH REQUEST PARAMS' });
    fireEvent.change(within(authRows).getByLabelText('Key', { selector: 'input' }), { target: { value: 'prompt' } });
    fireEvent.change(within(authRows).getByLabelText('Value', { selector: 'input' }), { target: { value: 'login' } });
    chooseGrant('Client Credentials');
    expect(screen.queryByLabelText('Auth URL', { selector: 'input,textarea' })).toBeNull();
    expect(screen.queryByLabelText('State', { selector: 'input,textarea' })).toBeNull();
    expect(screen.queryByText('AUTH REQUEST PARAMS')).toBeNull();
    type('Token URL', 'https://id.example/token');
    fireEvent.click(save());
    const [p] = useOAuth2Store.getState().profiles;
    expect(saved).toHaveBeenCalledWith(p.id);
    expect(p).toMatchObject({
      workspaceId: 'w1',
      grantType: 'client_credentials',
      authUrl: 'https://id.example/auth',
      state: 'fixed',
      tokenUrl: 'https://id.example/token',
      authRequestParams: [{ key: 'prompt', value: 'login', sendIn: 'url', enabled: true }],
    });
  });

  it('edits a given profile in a copy until Save; removing a row drops it', () => {
    const profile = { ...newProfileForm(), id: 'p1', workspaceId: 'w1', name: 'Old', clientId: 'c', grantType: 'password', tokenUrl: 't',
      tokenRequestParams: [{ key: 'a', value: '1', sendIn: 'body' }, { key: 'b', value: '2', sendIn: 'header', enabled: false }] };
    useOAuth2Store.getState().loadProfiles([profile]);
    const { unmount } = render(<OAuth2ProfileDialog open profile={profile} onClose={() => {}} />);
    expect(screen.getByText('Edit OAuth 2.0 profile')).toBeTruthy();
    expect(field('Username')).toBeTruthy();
    type('Name', 'New');
    expect(useOAuth2Store.getState().profiles[0].name).toBe('Old');
    const rows = screen.getByRole('group', { name: 'TOKEN REQUEST PARAMS' });
    fireEvent.click(within(rows).getAllByRole('button', { name: 'Remove param' })[0]);
    fireEvent.click(save());
    expect(useOAuth2Store.getState().profiles[0]).toMatchObject({ name: 'New', tokenRequestParams: [{ key: 'b', value: '2', sendIn: 'header', enabled: false }] });
    unmount();
  });
});
