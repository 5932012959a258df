import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import type { CollectionNode } from '../model/itemData';
import { useCollectionStore } from '../useCollectionStore';
import { layOutTableScrollers } from '@/testing/scrollerLayout';
import { CollectionOverview } from './CollectionOverview';

// The page of a selected collection or folder, used as a user would: the
// name renamed in place, the breadcrumb, the sub-tabs, the preview with its
// live values, the variables and the settings defaults.

const api: CollectionNode = {
  id: 'api',
  parentId: null,
  workspaceId: 'w',
  name: 'Orders API',
  sortOrder: 0,
  type: 'folder',
  settings: { http: { timeoutMs: 5000 } },
  variables: [{ key: 'baseUrl', value: 'http://127.0.0.1:8080', enabled: true, sortOrder: 0 }],
};
const users: CollectionNode = { id: 'users', parentId: 'api', workspaceId: 'w', name: 'Users', sortOrder: 0, type: 'folder' };
const list: CollectionNode = { id: 'list', parentId: 'users', workspaceId: 'w', name: 'List users', sortOrder: 0, type: 'request', method: 'GET' };

const store = () => useCollectionStore.getState();
const show = (id: string) => act(() => useUiStore.getState().openCollectionTab(id));
const tab = (name: string) => screen.getByRole('tab', { name });

let undoLayout = () => {};
beforeEach(() => {
  registerBuiltinTabKinds();
  useWorkspaceStore.getState().loadWorkspaces([{ id: 'w', name: 'Team space', visibility: 'personal', teamId: null, accountId: null, createdAt: 0 } as never], 'w');
  store().loadNodes([api, users, list]);
  useUiStore.setState({ collectionPanelByNodeId: {}, tabBarOrder: [] });
  undoLayout = layOutTableScrollers(800);
});
afterEach(() => {
  cleanup();
  undoLayout();
});

describe('the name', () => {
  it('turns into an input on a click; Enter saves the trimmed name, Escape and a blank name keep the old one', async () => {
    const user = userEvent.setup();
    show('users');
    render(<CollectionOverview />);
    const title = screen.getByRole('heading', { name: 'Users' });
    await user.hover(title);
    expect((await screen.findByRole('tooltip')).textContent).toBe('Click to rename');

    await user.click(title);
    await user.keyboard('  Members {Enter}');
    expect(store().getNode('users')!.name).toBe('Members');
    expect(store().dirtyNodeIds.users).toBe(true);

    await user.click(screen.getByRole('heading', { name: 'Members' }));
    await user.keyboard('Other{Escape}');
    expect(screen.getByRole('heading', { name: 'Members' })).toBeTruthy();

    await user.click(screen.getByRole('heading', { name: 'Members' }));
    await user.clear(screen.getByRole('textbox', { name: 'Name' }));
    await user.tab(); // leaving the input saves, and a blank name is no name
    expect(store().getNode('users')!.name).toBe('Members');
    expect(screen.getByRole('heading', { name: 'Members' })).toBeTruthy();
  });
});

describe('the breadcrumb and the sub-tabs', () => {
  it('a folder shows the chain above it, whose entries open their node; a collection shows none', async () => {
    const user = userEvent.setup();
    show('users');
    render(<CollectionOverview />);
    const crumbs = screen.getByRole('navigation', { name: 'Breadcrumb' });
    expect(crumbs.textContent).toBe('Orders API/Users');
    await user.click(within(crumbs).getByRole('button', { name: 'Orders API' }));
    expect(useUiStore.getState()).toMatchObject({ selectedCollectionNodeId: 'api', activeView: 'collection' });
    expect(useUiStore.getState().tabBarOrder).toContain('collection:api');
    expect(screen.queryByRole('navigation', { name: 'Breadcrumb' })).toBeNull();
    expect(screen.getByRole('heading', { name: 'Orders API' })).toBeTruthy();
  });

  it('a collection has Variables, a folder not; the chosen sub-tab is kept per node', async () => {
    const user = userEvent.setup();
    show('api');
    render(<CollectionOverview />);
    const names = () => screen.getAllByRole('tab').map((t) => t.textContent);
    expect(names()).toEqual(expect.arrayContaining(['Overview', 'Variables', 'Scripts', 'Settings']));
    await user.click(tab('Variables'));
    expect(screen.getByRole('heading', { name: 'Custom variables for this collection' })).toBeTruthy();

    show('users');
    expect(names()).not.toContain('Variables');
    expect(tab('Overview').getAttribute('aria-selected')).toBe('true');
    await user.click(tab('Scripts'));
    expect(screen.getAllByRole('tab').filter((t) => ['Global functions', 'Pre-request', 'Post-response'].includes(t.textContent!)).map((t) => t.textContent)).toEqual([
      'Pre-request',
      'Post-response',
    ]);
    show('api');
    expect(tab('Variables').getAttribute('aria-selected')).toBe('true');
    await user.click(tab('Scripts'));
    expect(tab('Global functions').getAttribute('aria-selected')).toBe('true');
    expect(screen.getByText(/Global functions are available in pre-request and post-response scripts/).textContent).toContain('via the global object.');
    await user.click(tab('Post-response'));
    expect(useUiStore.getState().getCollectionPanelState('api')).toMatchObject({ detailTab: 'scripts', scriptsTabIndex: 2 });
  });

  it('says so when the shown folder is deleted under it', () => {
    show('users');
    render(<CollectionOverview />);
    act(() => store().removeNode('users'));
    expect(screen.getByText('This folder no longer exists.')).toBeTruthy();
    expect(screen.queryByRole('tab')).toBeNull();
  });
});

describe('the overview text', () => {
  it('previews the text with the folder values and the collection variables filled in, and its children as a table', async () => {
    store().updateNode('users', {
      description: '# {{$collection.name}} in {{$collection.path}}\n\nCalls {{baseUrl}}; {{unknown}} stays.\n\n{{$collection.children}}',
    });
    show('users');
    render(<CollectionOverview />);
    const preview = screen.getByTestId('overview-preview');
    expect((await within(preview).findByRole('heading', { level: 1 }, { timeout: 15000 })).textContent).toBe('Users in Orders API / Users');
    expect(preview.textContent).toContain('Calls http://127.0.0.1:8080; {{unknown}} stays.');
    const table = within(preview).getByRole('table');
    expect(within(table).getAllByRole('columnheader').map((c) => c.textContent)).toEqual(['Name', 'Type', 'Method']);
    expect(within(table).getAllByRole('cell').map((c) => c.textContent)).toEqual(['List users', 'Request', 'GET']);
  });

  it('says "No content." for an empty text and keeps the chosen mode per node', async () => {
    const user = userEvent.setup();
    show('users');
    render(<CollectionOverview />);
    expect(within(screen.getByTestId('overview-preview')).getByText('No content.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Preview' }).getAttribute('aria-pressed')).toBe('true');
    await user.click(screen.getByRole('button', { name: 'Edit and preview' }));
    expect(useUiStore.getState().getCollectionPanelState('users').overviewViewMode).toBe('split');
    expect(screen.getByTestId('overview-preview')).toBeTruthy();
    expect(screen.getByTestId('code-editor')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Edit' }));
    expect(screen.queryByTestId('overview-preview')).toBeNull();
  });
});

describe('the variables of a collection', () => {
  it('starts empty with a hint; Add, edit, mark as secret, reveal and delete each change the node', async () => {
    const user = userEvent.setup();
    store().updateNode('api', { variables: [] });
    useUiStore.getState().setCollectionPanelState('api', { detailTab: 'variables' });
    show('api');
    render(<CollectionOverview />);
    expect(screen.getByText(/No variables\. Add key-value pairs to use in requests \(e\.g\./).textContent).toBe(
      'No variables. Add key-value pairs to use in requests (e.g. {{baseUrl}}).',
    );

    await user.click(screen.getByRole('button', { name: 'Add' }));
    expect(store().getNode('api')!.variables).toEqual([{ key: '', value: '', enabled: true, sortOrder: 0 }]);
    await user.type(screen.getByRole('textbox', { name: 'Key' }), 'token');
    fireEvent.change(screen.getByLabelText('Value'), { target: { value: 'secret-value' } });
    expect(store().getNode('api')!.variables![0]).toMatchObject({ key: 'token', value: 'secret-value' });

    await user.click(screen.getByRole('checkbox', { name: 'Mark as secret' }));
    const masked = screen.getByLabelText('Value') as HTMLInputElement;
    expect([masked.type, masked.value]).toEqual(['password', '•'.repeat(12)]);
    await user.click(screen.getByRole('button', { name: 'Reveal' }));
    expect((screen.getByLabelText('Value') as HTMLInputElement).value).toBe('secret-value');
    await user.click(screen.getByRole('button', { name: 'Hide' }));

    await user.click(screen.getByRole('checkbox', { name: 'Enabled' }));
    expect(store().getNode('api')!.variables![0]).toMatchObject({ enabled: false, secret: true });
    await user.click(screen.getByRole('button', { name: 'Delete variable' }));
    expect(store().getNode('api')!.variables).toEqual([]);
    expect(screen.getByText(/No variables\./)).toBeTruthy();
  });
});

describe('the variables of a long collection', () => {
  it('draws the rows in sight; Add scrolls to the new row at the end, and typing there and deleting a row above keep every row in its place', async () => {
    undoLayout();
    undoLayout = layOutTableScrollers(400);
    const user = userEvent.setup();
    store().updateNode('api', { variables: Array.from({ length: 200 }, (_, i) => ({ key: `var_${i}`, value: `value ${i}`, enabled: true, sortOrder: i })) });
    useUiStore.getState().setCollectionPanelState('api', { detailTab: 'variables' });
    show('api');
    render(<CollectionOverview />);
    const table = screen.getByRole('table', { name: 'Collection variables' });
    const keys = () => (within(table).getAllByRole('textbox', { name: 'Key' }) as HTMLInputElement[]).map((k) => k.value);
    expect(table.getAttribute('aria-rowcount')).toBe('201');
    expect(keys().length).toBeLessThan(30);

    await user.click(screen.getByRole('button', { name: 'Add' }));
    expect(table.getAttribute('aria-rowcount')).toBe('202');
    await waitFor(() => expect(keys().at(-1)).toBe(''));
    const added = within(table).getAllByRole('textbox', { name: 'Key' }).at(-1)!;
    expect(added.closest('[role="row"]')!.getAttribute('aria-rowindex')).toBe('202');
    expect(table.scrollTop).toBeGreaterThan(0);
    await user.type(added, 'last');
    expect(keys().slice(-2)).toEqual(['var_199', 'last']);

    await user.click(within(table).getAllByRole('button', { name: 'Delete variable' }).at(-2)!);
    expect(store().getNode('api')!.variables!.slice(-2).map((v) => [v.key, v.sortOrder])).toEqual([
      ['var_198', 198],
      ['last', 199],
    ]);
    expect(keys().slice(-2)).toEqual(['var_198', 'last']);
  });
});

describe('the settings defaults', () => {
  it('show what a folder inherits and from where; a change becomes the folder own value, Reset takes it back', async () => {
    const user = userEvent.setup();
    useUiStore.getState().setCollectionPanelState('users', { detailTab: 'settings' });
    show('users');
    render(<CollectionOverview />);
    expect(screen.getByText(/^Defaults for every request of this type in this folder\./)).toBeTruthy();
    const timeout = screen.getByRole('textbox', { name: /timeout/i }) as HTMLInputElement;
    expect(timeout.value).toBe('5000');
    expect(screen.getByText('Inherited from Collection "Orders API"')).toBeTruthy();

    await user.clear(timeout);
    await user.type(timeout, '750{Enter}');
    expect(store().getNode('users')!.settings).toEqual({ http: { timeoutMs: 750 } });
    await user.click(screen.getAllByRole('button', { name: /^Reset to the value inherited from Collection/ })[0]);
    expect(store().getNode('users')!.settings).toEqual({});
  });
});
