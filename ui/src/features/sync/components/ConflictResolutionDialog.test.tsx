import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';

vi.mock('../engine', () => ({
  publishWorkspace: vi.fn(),
  takeServer: vi.fn(async () => {}),
  keepMine: vi.fn(async () => {}),
  pushWorkspace: vi.fn(async () => {}),
  refreshConflicts: vi.fn(async () => {}),
  reloadTabFromItem: vi.fn(async () => {}),
}));

import { publishWorkspace, takeServer } from '../engine';
import { ConflictResolutionDialog, type ConflictView } from './ConflictResolutionDialog';

// Unmounted after each case: a button's ripple ends on a timer, which a dialog
// left mounted would run after the file's document is gone.
afterEach(cleanup);

const conflicts: ConflictView[] = [
  { entityType: 'item', entityId: 'a', reason: 'version_mismatch', serverPayload: { name: 'A on server' }, serverUpdatedByName: 'Bo' },
  { entityType: 'item', entityId: 'b', reason: 'deleted_on_server', serverPayload: null },
  { entityType: 'item', entityId: 'c', reason: 'missing_parent', serverPayload: { name: 'Orphan' } },
];

describe('conflict review in publish mode', () => {
  it('"All mine" leaves a missing parent to be discarded, and a server choice the server still refuses is not adopted', async () => {
    const user = userEvent.setup();
    vi.mocked(publishWorkspace).mockResolvedValue({ published: [], conflicts: [{ entityType: 'item', entityId: 'b', reason: 'deleted_on_server' }] });
    const onPublished = vi.fn();
    render(<ConflictResolutionDialog open mode="publish" workspaceId="lw" serverWorkspaceId="sw" message="m" conflicts={conflicts} onClose={() => {}} onPublished={onPublished} />);
    expect(screen.getByText('Resolve 3 conflicts')).toBeTruthy();
    expect(screen.getAllByLabelText('Discard')).toHaveLength(1);
    const confirm = screen.getByRole('button', { name: 'Resolve & publish' });
    expect((confirm as HTMLButtonElement).disabled).toBe(true);
    await user.click(screen.getByRole('button', { name: 'All mine' }));
    await user.click(screen.getAllByLabelText("Take server's")[1]);
    await user.click(confirm);
    expect(vi.mocked(publishWorkspace)).toHaveBeenCalledWith('lw', 'sw', 'm', [
      { entityType: 'item', entityId: 'a', choice: 'mine' },
      { entityType: 'item', entityId: 'b', choice: 'server' },
      { entityType: 'item', entityId: 'c', choice: 'server' },
    ]);
    // b is still reported by the server, so only c is taken from the server locally.
    expect(vi.mocked(takeServer).mock.calls.map((c) => c[3])).toEqual(['c']);
    expect(onPublished).toHaveBeenCalled();
  });
});
