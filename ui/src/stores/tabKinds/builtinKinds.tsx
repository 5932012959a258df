import type { LucideIcon } from 'lucide-react';
import {
  AppWindow,
  Boxes,
  Cable,
  ChartLine,
  Code,
  Database,
  FileText,
  Gauge,
  Globe,
  Key,
  Layers,
  Network,
  ServerCog,
  Share2,
  Table,
  Terminal,
  Users,
  Workflow,
} from 'lucide-react';
import { PlaceholderPanel } from '@/components/PlaceholderPanel';
import type { RequestTab } from '@/stores/requestTabs/model';
import { registerTabKind, type CreateMenuGroup, type TabKindDescriptor, type TabPanelProps } from './registry';

// The twenty kinds the workbench knows. Screens that are not built yet open a
// placeholder that names them; their features replace the panel when they load.

const WS = 'var(--color-method-ws)';
const LOAD = 'var(--color-method-loadtest)';

type Row = [
  kind: string,
  label: string,
  shortLabel: string,
  defaultName: string,
  layout: 'split' | 'full',
  send: boolean,
  url: boolean,
  editor: boolean,
  savable: boolean,
  Icon: LucideIcon,
  badge: [string, string] | null,
  menu: [CreateMenuGroup, string, number] | null,
  screen: string,
];

const ROWS: Row[] = [
  ['http', 'HTTP Request', 'HTTP', 'New Request', 'split', true, true, true, true, Globe, null, ['requests', 'HTTP Request', 0], 'HTTP request editor'],
  ['graphql', 'GraphQL Request', 'GraphQL', 'New GraphQL Request', 'split', true, true, false, true, Workflow, ['GQL', WS], ['requests', 'GraphQL Request', 1], 'GraphQL editor'],
  ['grpc', 'gRPC Request', 'gRPC', 'New gRPC Request', 'split', true, true, false, true, Database, ['gRPC', WS], ['requests', 'gRPC Request', 2], 'gRPC editor'],
  ['websocket', 'WebSocket Connection', 'WS', 'New WebSocket', 'split', false, true, false, true, Cable, ['WS', WS], ['requests', 'WebSocket', 3], 'WebSocket client'],
  ['mqtt', 'MQTT Connection', 'MQTT', 'New MQTT', 'split', false, true, false, true, Share2, ['MQTT', WS], ['requests', 'MQTT', 4], 'MQTT client'],
  ['markdown', 'Markdown Doc', 'MD', 'New Markdown', 'full', false, false, false, true, FileText, ['MD', WS], ['documents', 'Markdown', 0], 'Markdown editor'],
  ['code', 'Code Script', 'JS', 'New Script', 'full', false, false, false, true, Code, null, ['documents', 'Code (JS)', 1], 'script editor'],
  ['insight', 'Insight Dashboard', 'Insight', 'New Insight', 'full', false, false, false, false, ChartLine, null, ['tools', 'Insight', 0], 'Insight dashboard'],
  ['web', 'Web Page', 'Web', 'New Web Page', 'full', false, true, false, false, AppWindow, null, ['tools', 'Web page', 1], 'web page viewer'],
  ['console', 'Console', 'Console', 'Console', 'full', false, false, false, false, Terminal, null, ['tools', 'Console', 2], 'console'],
  ['loadtest', 'Load Test', 'Load', 'New Load Test', 'full', false, false, false, true, Gauge, ['LOAD', LOAD], ['tools', 'Load test', 3], 'load-test designer'],
  ['environment', 'Environment', 'Env', 'Environment', 'full', false, false, false, false, Layers, null, null, 'environment editor'],
  ['vault', 'Vault', 'Vault', 'Vault', 'full', false, false, false, false, Key, null, null, 'vault editor'],
  ['workspaces', 'Workspaces', 'Spaces', 'Workspaces', 'full', false, false, false, false, Boxes, null, null, 'Workspaces screen'],
  ['teams', 'Teams', 'Teams', 'Teams', 'full', false, false, false, false, Users, null, null, 'Teams screen'],
  ['mock', 'Mock Server', 'Mock', 'New Mock', 'full', false, false, false, false, ServerCog, null, null, 'mock server editor'],
  ['tunnel', 'Tunnel', 'Tunnel', 'New Tunnel', 'full', false, false, false, false, Globe, null, null, 'tunnel editor'],
  ['db-object', 'Object', 'Obj', 'Database Object', 'full', false, false, false, false, Table, null, null, 'database object editor'],
  ['db-console', 'Console', 'SQL', 'New Console', 'full', false, false, false, false, Terminal, null, null, 'SQL console'],
  ['db-diagram', 'Diagram', 'ER', 'Diagram', 'full', false, false, false, false, Network, null, null, 'database diagram'],
];

const PLACEHOLDERS: Record<string, string> = {
  http: 'https://api.example.com/v1/users',
  graphql: 'https://api.example.com/graphql',
  grpc: 'https://grpc.example.com',
  websocket: 'wss://echo.example.com/ws',
  mqtt: 'wss://broker.example.com:8084/mqtt',
  web: 'https://developer.mozilla.org/',
};

const text = (v: unknown) => (typeof v === 'string' ? v : undefined);

const CONVERSIONS: Record<string, Pick<TabKindDescriptor, 'toItemData' | 'fromItemData'>> = {
  markdown: {
    toItemData: (tab: RequestTab) => ({ content: text(tab.meta?.markdownContent) ?? text(tab.body) ?? '' }),
    fromItemData: (_k, data) => ({ meta: { markdownContent: text(data.content) ?? '' } }),
  },
  code: {
    toItemData: (tab: RequestTab) => ({
      language: text(tab.meta?.codeLanguage) ?? 'javascript',
      content: text(tab.meta?.codeContent) ?? '',
    }),
    fromItemData: (_k, data) => ({
      meta: { codeLanguage: text(data.language) ?? 'javascript', codeContent: text(data.content) ?? '' },
    }),
  },
};

// Request kinds offer request settings; their definitions come with the request editor.
const REQUEST_SETTINGS = [{ key: 'timeoutMs' }];

export function registerBuiltinTabKinds(): void {
  for (const [kind, label, shortLabel, defaultName, layout, canSend, url, editor, savable, Icon, badge, menu, screen] of ROWS) {
    const Panel = (props: TabPanelProps) => <PlaceholderPanel tab={props.tab} title={label} screen={screen} Icon={Icon} />;
    Panel.displayName = `${label}Placeholder`;
    registerTabKind({
      kind,
      label,
      shortLabel,
      defaultName,
      Icon,
      badge: badge ? () => ({ text: badge[0], color: badge[1] }) : undefined,
      createMenu: menu ? { group: menu[0], label: menu[1], order: menu[2] } : undefined,
      layout,
      canSend,
      supportsUrlInput: url,
      supportsRequestEditor: editor,
      savable,
      urlPlaceholder: PLACEHOLDERS[kind],
      settings: ['http', 'graphql', 'grpc', 'websocket', 'mqtt'].includes(kind) ? REQUEST_SETTINGS : undefined,
      dataVersion: 1,
      ...CONVERSIONS[kind],
      Panel,
    });
  }
}
