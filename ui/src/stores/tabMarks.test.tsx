import { describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useMemo } from 'react';
import { create } from 'zustand';
import type { RequestTab } from './requestTabs/model';
import { registerTabMarks, useTabMarks, type TabMarks } from './tabMarks';

// Two areas' marks: one reads a store of failed saves, the other never changes.
const saves = create<{ failed: Record<string, string>; unrelated: number }>(() => ({ failed: {}, unrelated: 0 }));
registerTabMarks(() => {
  const failed = saves((s) => s.failed);
  return useMemo(() => ({ tabNotSaved: (tab: RequestTab) => failed[tab.id] }), [failed]);
});
const fixed: TabMarks = { collectionName: (id) => (id === 'n' ? 'Shop' : undefined) };
registerTabMarks(() => fixed);

describe('the merged tab marks', () => {
  it('are the same object while every area gives the same marks, and new ones with what an area changed', () => {
    const { result, rerender } = renderHook(() => useTabMarks());
    const first = result.current;
    rerender();
    act(() => saves.setState({ unrelated: 1 }));
    expect(result.current).toBe(first);

    act(() => saves.setState({ failed: { t: 'disk full' } }));
    expect(result.current).not.toBe(first);
    expect([result.current.tabNotSaved({ id: 't' } as RequestTab), result.current.collectionName('n'), result.current.tabUnsaved({ id: 't' } as RequestTab)]).toEqual([
      'disk full',
      'Shop',
      false,
    ]);
  });
});
