import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Star } from 'lucide-react';
import { featureRegistrations, registerWorkbenchKinds, runFeatureRegistrations } from './registerKinds';
import { getSidebarModule, listSidebarModules, registerSidebarModule } from '@/stores/workbench/sidebarModules';
import { listCreateMenuEntries, registerCreateMenuEntry } from '@/stores/workbench/createMenu';
import { listWorkbenchOverlays } from '@/stores/workbench/overlays';
import { registerToolbarButton } from '@/stores/workbench/toolbar';
import { useUiStore } from '@/stores/useUiStore';
import { paletteEntries } from '@/shell/CommandPalette';
import { SidebarPanel, WorkspaceToolbar } from '@/shell/sidebar/Sidebar';

afterEach(cleanup);

describe('feature registration', () => {
  it('finds each area by its folder, runs them in name order, and goes on past one that throws', () => {
    const found = featureRegistrations().map((r) => r.area);
    expect(found).toEqual([...found].sort());
    for (const area of ['accounts', 'collections', 'crash', 'environments', 'history', 'vaults', 'workspaces', 'import-export', 'requests', 'sync', 'documents', 'updates'])
      expect(found).toContain(area);

    const ran: string[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const list = featureRegistrations({
      '../features/zeta/register.ts': { register: () => ran.push('zeta') },
      '../features/alpha/register.ts': {
        register: () => {
          throw new Error('broken');
        },
      },
      '../features/beta/register.ts': { register: () => ran.push('beta') },
      '../features/nothing/register.ts': {},
    });
    expect(list.map((r) => r.area)).toEqual(['alpha', 'beta', 'zeta']);
    runFeatureRegistrations(list, { setStartupStep: () => {}, addToStartupStep: () => {} });
    expect(ran).toEqual(['beta', 'zeta']);
    expect(error).toHaveBeenCalledWith('The alpha area failed to register:', expect.any(Error));
  });

  it('gives the workbench its nine modules with the areas\' panels, New entries and palette commands', () => {
    registerWorkbenchKinds();
    expect(listSidebarModules().map((m) => [m.id, m.label, !!m.comingSoon])).toEqual([
      ['collection', 'Collections', false],
      ['environment', 'Environments', false],
      ['vault', 'Vault', false],
      ['mock', 'Mocks', false],
      ['tunnel', 'Tunnels', false],
      ['database', 'Databases', false],
      ['history', 'History', false],
      ['flows', 'Flows', true],
      ['test', 'Test', true],
    ]);
    for (const id of ['collection', 'environment', 'vault', 'history']) expect(getSidebarModule(id)?.Panel, id).toBeDefined();
    expect(listCreateMenuEntries('organize').map((e) => e.label)).toEqual(['Collection', 'Folder']);
    expect(listCreateMenuEntries('workspace').map((e) => e.label)).toEqual(['Environment', 'Vault', 'Workspace']);
    expect(paletteEntries().map((e) => e.id)).toEqual([
      'new-request',
      'new-websocket',
      'new-graphql',
      'new-grpc',
      'new-mqtt',
      'new-markdown',
      'new-code',
      'new-insight',
      'new-web',
      'new-environment',
      'new-vault',
      'new-collection',
      'import',
      'toggle-theme',
      'open-console',
    ]);
    expect(listWorkbenchOverlays().map((o) => o.id)).toEqual(
      expect.arrayContaining(['vault-dialog', 'import-export-dialogs', 'unfinished-import-notice', 'server-conflict-dialog', 'sign-out-dialog', 'local-data-claim-dialog']),
    );
    expect(listWorkbenchOverlays('banner').map((o) => o.id)).toEqual(['credential-store-notice', 'sync-banner']);
    // The crash dialog is drawn last, over whatever else is open on any face.
    expect(listWorkbenchOverlays('app').map((o) => o.id)).toEqual([
      'startup-notices',
      'company-sign-in-dialog',
      'invite-confirm-dialog',
      'update-dialog',
      'update-toast',
      'mcp-settings',
      'mcp-tool-consent',
      'crash-report-dialog',
    ]);
  });

  it('draws a module an area registers, and runs its New entry and toolbar button', async () => {
    const user = userEvent.setup();
    const Panel = () => <p>Starred things</p>;
    registerSidebarModule({ id: 'starred', label: 'Starred', Icon: Star, order: 95, Panel });
    const made = vi.fn();
    const shown = vi.fn();
    registerCreateMenuEntry({ id: 'star', section: 'organize', label: 'Star', Icon: Star, order: 30, run: made });
    registerToolbarButton({ id: 'stars', label: 'Stars', Icon: Star, order: 50, run: shown });

    useUiStore.setState({ activeSidebarModule: 'starred' });
    render(<SidebarPanel />);
    expect(screen.getByTestId('sidebar-panel-starred').textContent).toContain('Starred things');

    render(<WorkspaceToolbar />);
    await user.click(screen.getByRole('button', { name: 'Stars' }));
    expect(shown).toHaveBeenCalledOnce();
    await user.click(screen.getByRole('button', { name: 'New' }));
    const menu = await screen.findByRole('menu');
    expect(within(menu).getByText('Organize')).toBeTruthy();
    await user.click(within(menu).getByRole('menuitem', { name: 'Star' }));
    expect(made).toHaveBeenCalledOnce();
  });
});
