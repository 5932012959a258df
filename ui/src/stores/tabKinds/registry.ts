import type { ComponentType } from 'react';
import type { LucideIcon } from 'lucide-react';
import { FileQuestionMark } from 'lucide-react';
import type { RequestTab } from '@/stores/requestTabs/tab';
import { FallbackPanel } from './FallbackPanel';

// What each tab kind is: names, pictogram, which parts of the request
// workspace it uses, whether it saves into a collection and the panel that
// draws it. Screens ask the registry instead of testing kinds one by one; each
// feature registers its own kind when it loads.

export type TabLayout = 'split' | 'full';
export type CreateMenuGroup = 'requests' | 'documents' | 'tools';

export interface TabPanelProps {
  tab: RequestTab;
  updateTab: (id: string, patch: Partial<RequestTab>) => void;
  controller?: unknown;
}

export interface TabKindDescriptor {
  kind: string;
  label: string;
  shortLabel: string;
  defaultName: string;
  Icon: LucideIcon;
  badge?: (args: { kind: string; method?: string }) => { text: string; color: string } | null;
  createMenu?: { group: CreateMenuGroup; label: string; order: number };
  layout: TabLayout;
  canSend: boolean;
  supportsUrlInput: boolean;
  supportsRequestEditor: boolean;
  savable: boolean;
  urlPlaceholder?: string;
  settings?: { key: string }[];
  toItemData?: (tab: RequestTab) => Record<string, unknown>;
  fromItemData?: (kind: string, data: Record<string, unknown>, node: unknown) => { meta: Record<string, unknown> };
  dataVersion?: number;
  Panel: ComponentType<TabPanelProps>;
  /** The fields of the tab the panel draws from, when its parts read the others themselves: the panel is drawn again only when one of these changed. */
  panelReads?: readonly (keyof RequestTab)[];
}

export const REQUEST_KINDS = ['http', 'websocket', 'graphql', 'grpc', 'mqtt'] as const;
const GROUPS: { group: CreateMenuGroup; label: string }[] = [
  { group: 'requests', label: 'Requests' },
  { group: 'documents', label: 'Documents & code' },
  { group: 'tools', label: 'Tools' },
];

const registry = new Map<string, TabKindDescriptor>();

export function normalizeTabKind(value: unknown): string {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : 'http';
}

export function registerTabKind(descriptor: TabKindDescriptor): void {
  registry.set(descriptor.kind, descriptor);
}

/** A patch of an already registered kind (a feature bringing its panel). */
export function registerTabPanel(kind: string, patch: Partial<TabKindDescriptor>): void {
  const current = registry.get(kind);
  if (current) registry.set(kind, { ...current, ...patch });
}

function fallbackDescriptor(kind: string): TabKindDescriptor {
  return {
    kind,
    label: kind,
    shortLabel: kind.slice(0, 10),
    defaultName: 'New Tab',
    Icon: FileQuestionMark,
    layout: 'full',
    canSend: false,
    supportsUrlInput: false,
    supportsRequestEditor: false,
    savable: false,
    Panel: FallbackPanel,
  };
}

export function getTabKind(value: unknown): TabKindDescriptor {
  const kind = normalizeTabKind(value);
  return registry.get(kind) ?? fallbackDescriptor(kind);
}

export const listTabKinds = (): TabKindDescriptor[] => [...registry.values()];

/**
 * Starts loading the views of `kinds` whose code comes on first use, so a tab
 * of one of them shows its view at once instead of a spinner while the code
 * arrives; a view already loaded, or one that is not loaded lazily, is left
 * as it is. Nothing waits for the loads, and a failed one is tried again when
 * the view is first drawn.
 */
export function preloadTabPanels(kinds: Iterable<string>): void {
  for (const kind of new Set(kinds)) {
    const Panel = getTabKind(kind).Panel as { preload?: () => Promise<unknown> };
    if (typeof Panel.preload === 'function') Panel.preload().catch(() => {});
  }
}

export function getCreateMenuGroups() {
  return GROUPS.map(({ group, label }) => ({
    group,
    label,
    items: listTabKinds()
      .filter((d) => d.createMenu?.group === group)
      .sort((a, b) => a.createMenu!.order - b.createMenu!.order)
      .map((d) => ({ kind: d.kind, label: d.createMenu!.label, Icon: d.Icon })),
  }));
}

export function listKindsWithSettings(): TabKindDescriptor[] {
  return listTabKinds()
    .filter((d) => (d.settings?.length ?? 0) > 0)
    .sort((a, b) => (a.createMenu?.order ?? 99) - (b.createMenu?.order ?? 99));
}

export const getKindSettings = (kind: unknown) => {
  const s = getTabKind(kind).settings;
  return s && s.length > 0 ? s : undefined;
};

export function isRequestKind(value: unknown): boolean {
  return typeof value === 'string' && (REQUEST_KINDS as readonly string[]).includes(value.trim());
}

export function requestProtocolOf(value: unknown, fallback = 'http'): string {
  const kind = normalizeTabKind(value);
  return isRequestKind(kind) ? kind : fallback;
}

export const getKindDataVersion = (kind: unknown) => getTabKind(kind).dataVersion ?? 1;

export function isItemDataSupported(kind: unknown, data: unknown): boolean {
  const v = data && typeof data === 'object' ? (data as Record<string, unknown>).schemaVersion : undefined;
  return (typeof v === 'number' ? v : 1) <= getKindDataVersion(kind);
}

export const kindLayout = (k: unknown) => getTabKind(k).layout;
export const kindCanSend = (k: unknown) => getTabKind(k).canSend;
export const kindSupportsRequestEditor = (k: unknown) => getTabKind(k).supportsRequestEditor;
export const kindSavable = (k: unknown) => getTabKind(k).savable;
export const kindSupportsUrlInput = (k: unknown) => getTabKind(k).supportsUrlInput;
const is = (name: string) => (k: unknown) => normalizeTabKind(k) === name;
export const isWebSocketKind = is('websocket');
export const isMqttKind = is('mqtt');
export const isMarkdownKind = is('markdown');
export const isWorkspacesKind = is('workspaces');
export const isTeamsKind = is('teams');
export const isMockKind = is('mock');
export const isDbDatasourceKind = is('db-datasource');
