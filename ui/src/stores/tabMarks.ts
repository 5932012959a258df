import { useRef, type ComponentType } from 'react';
import type { RequestTab } from './requestTabs/model';

// What areas add to the tab bar and above a request's panel without the shell
// knowing them: the names and unsaved marks of folder entries (collections),
// the marks of changes not yet pushed and of server conflicts (sync), and
// banners over a request tab (a conflict's, for one).

export interface TabMarks {
  /** The name of a folder entry's node; undefined while unknown. */
  collectionName?(nodeId: string): string | undefined;
  /** Whether a folder entry shows the unsaved mark. */
  collectionUnsaved?(nodeId: string): boolean;
  /** The error of a folder entry's last failed save, shown as "Not saved"; undefined while none failed. */
  collectionNotSaved?(nodeId: string): string | undefined;
  /** Whether a tab shows the unsaved mark although it has no unsaved edits. */
  tabUnsaved?(tab: RequestTab): boolean;
  /** The error of a tab's last failed save, shown as "Not saved"; undefined while none failed. */
  tabNotSaved?(tab: RequestTab): string | undefined;
  /** The conflict tooltip of a tab, or undefined. */
  tabConflict?(tab: RequestTab): string | undefined;
}

/**
 * A hook giving marks; called on every draw of the tab bar, so it may select from stores. It gives
 * the same object while its marks are as they were: the bar works its entries out again only when
 * an answer is new.
 */
export type TabMarksSource = () => TabMarks;

/** What a banner over a request tab is given: the tab and the item it is saved as, not the tab's content, so an edit draws no banner. */
export interface TabBannerProps {
  tabId: string;
  collectionId: string | undefined;
}

const sources: TabMarksSource[] = [];
const banners: ComponentType<TabBannerProps>[] = [];

/** Registered at start-up, before the first draw, so the tab bar calls the same hooks every time. */
export function registerTabMarks(source: TabMarksSource): void {
  sources.push(source);
}

export function registerTabBanner(banner: ComponentType<TabBannerProps>): void {
  banners.push(banner);
}

export const tabBanners = (): readonly ComponentType<TabBannerProps>[] => banners;

/** The marks of every area, merged: the first name, error and tooltip, any unsaved mark; the same object while every area's are. */
export function useTabMarks(): Required<TabMarks> {
  const all = sources.map((use) => use());
  const last = useRef<{ all: TabMarks[]; merged: Required<TabMarks> } | null>(null);
  const prev = last.current;
  if (prev && prev.all.length === all.length && all.every((m, i) => m === prev.all[i])) return prev.merged;
  const merged = mergeMarks(all);
  last.current = { all, merged };
  return merged;
}

function mergeMarks(all: TabMarks[]): Required<TabMarks> {
  const first =
    <A,>(get: (m: TabMarks, arg: A) => string | undefined) =>
    (arg: A) => {
      for (const m of all) {
        const text = get(m, arg);
        if (text !== undefined) return text;
      }
      return undefined;
    };
  return {
    collectionName: first((m, id: string) => m.collectionName?.(id)),
    collectionNotSaved: first((m, id: string) => m.collectionNotSaved?.(id)),
    collectionUnsaved: (id) => all.some((m) => m.collectionUnsaved?.(id) === true),
    tabUnsaved: (tab) => all.some((m) => m.tabUnsaved?.(tab) === true),
    tabNotSaved: first((m, tab: RequestTab) => m.tabNotSaved?.(tab)),
    tabConflict: first((m, tab: RequestTab) => m.tabConflict?.(tab) || undefined),
  };
}
