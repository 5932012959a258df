import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useSyncStatusStore, type SyncConflict } from '../useSyncStatusStore';
import { treeConflictMarks } from './SyncMarks';

const conflict = (entityType: string, entityId: string, serverActorName: string | null): SyncConflict => ({
  entityType,
  entityId,
  action: 'update',
  reason: 'version_mismatch',
  myPayload: {},
  myBaseVersion: 1,
  serverPayload: {},
  serverVersion: 2,
  serverUpdatedBy: null,
  serverUpdatedAt: null,
  serverActorName,
  name: null,
  hasDraft: true,
});

afterEach(() => {
  cleanup();
  useSyncStatusStore.getState().reset();
});

describe('the conflict marks of the tree', () => {
  it('mark each item in conflict once, with its first conflict, and tell the tree only when the conflicts change', () => {
    const told = vi.fn();
    const stop = treeConflictMarks.subscribe(told);
    useSyncStatusStore.getState().setConflicts([conflict('item', 'a', 'Ada'), conflict('environment', 'e', 'Eve'), conflict('item', 'a', 'Bob')]);
    expect(told).toHaveBeenCalledTimes(1);
    const marks = treeConflictMarks.marks();
    expect(Object.keys(marks)).toEqual(['a']);
    // The same record while nothing changed, so no row draws again.
    expect(treeConflictMarks.marks()).toBe(marks);
    useSyncStatusStore.setState({ status: 'pushing' });
    expect(told).toHaveBeenCalledTimes(1);

    const { container } = render(<>{marks.a}</>);
    expect(container.querySelector('[aria-label="Changed on the server"]')).toBeTruthy();

    useSyncStatusStore.getState().setConflicts([]);
    expect(told).toHaveBeenCalledTimes(2);
    expect(treeConflictMarks.marks()).toEqual({});
    stop();
  });
});
