import { useEffect, useState } from 'react';
import { Box, Button, IconButton, InputBase, ListItemButton, Menu, MenuItem, Typography } from '@mui/material';
import { MoreVertical, Plus } from 'lucide-react';
import { VariableCodeEditor } from '@/components/variables/useEditorVariables';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { formatAuto, formatHtml, formatJson, formatXml } from '../model/format';
import { detectBodyFormat, moveLegacySettings, newSavedMessageId, normalizeSavedMessages, type MessageFormat, type SavedMessage } from '../model/connectionEditors';
import { urlHasPathParams, urlWithQuery } from '../model/urlParams';
import { handleWsConnect, handleWsSend, useWsConnected } from '../connections';
import { DocsTab, Section, SplitRequestView, type EditorProps } from './RequestPanel';
import { KeyValueTable } from './KeyValueTable';
import { SettingsTab } from './SettingsTab';
import { SubTabs } from '@/components/SubTabs';
import { KindUrlBar, indexedTabs } from './KindFrame';

// The editor of a WebSocket tab: documentation, the message with its saved
// copies, parameters, headers and settings.

const FORMATS: [MessageFormat, string][] = [
  ['text', 'Text'],
  ['json', 'JSON'],
  ['html', 'HTML'],
  ['xml', 'XML'],
];

export function WebSocketPanel({ tab, updateTab }: TabPanelProps) {
  return <SplitRequestView tab={tab} editor={<WebSocketEditor tab={tab} updateTab={updateTab} readOnly={false} />} />;
}

/** Older tabs kept some settings in their editor state; they move to the tab's settings when shown. */
export function useLegacySettings({ tab, updateTab }: Pick<EditorProps, 'tab' | 'updateTab'>) {
  useEffect(() => {
    const moved = moveLegacySettings(tab.kind, tab.meta, tab.settings);
    if (moved) updateTab(tab.id, moved);
  }, [tab.id, tab.kind, tab.meta, tab.settings, updateTab]);
}

function WebSocketEditor({ tab, updateTab }: EditorProps) {
  useLegacySettings({ tab, updateTab });
  const index = tab.wsRequestTabIndex ?? 0;
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <KindUrlBar tab={tab} updateTab={updateTab} />
      <SubTabs aria-label="WebSocket editor" scrollButtons={false} tabs={indexedTabs(['Docs', 'Message', 'Params', 'Headers', 'Settings'])} value={index} onChange={(i) => updateTab(tab.id, { wsRequestTabIndex: i })} />
      <Box sx={{ flex: 1, minHeight: 0, overflow: 'auto', display: 'flex', flexDirection: 'column' }}>
        {index === 0 && <DocsTab tab={tab} updateTab={updateTab} readOnly={false} />}
        {index === 1 && <MessageTab tab={tab} updateTab={updateTab} readOnly={false} />}
        {index === 2 && <ConnectionParams tab={tab} updateTab={updateTab} readOnly={false} />}
        {index === 3 && <ConnectionHeaders tab={tab} updateTab={updateTab} readOnly={false} title="HEADERS" />}
        {index === 4 && <SettingsTab tab={tab} updateTab={updateTab} readOnly={false} />}
      </Box>
    </Box>
  );
}

function MessageTab({ tab, updateTab }: EditorProps) {
  const connected = useWsConnected(tab.id);
  const [menu, setMenu] = useState<HTMLElement | null>(null);
  const format = (tab.rawContentType as MessageFormat) || 'text';
  const manual = tab.meta?.wsBodyFormatManual === true;

  useEffect(() => {
    if (manual) return;
    const detected = detectBodyFormat(tab.body);
    if (detected && detected !== tab.rawContentType) updateTab(tab.id, { rawContentType: detected });
  }, [tab.body, tab.id, tab.rawContentType, manual, updateTab]);

  const beautify = () => {
    const fn = format === 'json' ? formatJson : format === 'xml' ? formatXml : format === 'html' ? formatHtml : formatAuto;
    updateTab(tab.id, { body: fn(tab.body) });
  };
  return (
    <Box sx={{ p: 1.5, flex: 1, minHeight: 0, display: 'flex', gap: 1.5 }}>
      <Box sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', gap: 1 }}>
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
          <Button size="small" variant="outlined" aria-label="Message format" onClick={(e) => setMenu(e.currentTarget)}>
            {FORMATS.find(([f]) => f === format)?.[1] ?? 'Text'}
          </Button>
          <Menu anchorEl={menu} open={!!menu} onClose={() => setMenu(null)}>
            {FORMATS.map(([f, label]) => (
              <MenuItem
                key={f}
                selected={f === format}
                onClick={() => {
                  setMenu(null);
                  updateTab(tab.id, { rawContentType: f, meta: { ...tab.meta, wsBodyFormatManual: true } });
                }}
              >
                {label}
              </MenuItem>
            ))}
          </Menu>
          <Button size="small" onClick={beautify}>
            Beautify
          </Button>
          <Box sx={{ flex: 1 }} />
          <Button size="small" variant="contained" disabled={!connected} onClick={() => handleWsSend(tab.body)}>
            Send
          </Button>
        </Box>
        <Box
          sx={{ flex: 1, minHeight: 140, display: 'flex', border: '1px solid var(--color-border)' }}
          onKeyDownCapture={(e) => {
            if (e.key !== 'Enter' || !(e.ctrlKey || e.metaKey)) return;
            e.preventDefault();
            e.stopPropagation();
            if (connected) handleWsSend(tab.body);
            else handleWsConnect();
          }}
        >
          <VariableCodeEditor collectionId={tab.collectionId ?? null} value={tab.body} language={format === 'text' ? 'text' : format} onChange={(v) => updateTab(tab.id, { body: v })} minHeight={130} ariaLabel="Message" />
        </Box>
      </Box>
      <SavedMessages tab={tab} updateTab={updateTab} readOnly={false} />
    </Box>
  );
}

function SavedMessages({ tab, updateTab }: EditorProps) {
  const list: SavedMessage[] = tab.savedMessages ?? [];
  const active = typeof tab.meta?.wsActiveSavedMessageId === 'string' ? (tab.meta.wsActiveSavedMessageId as string) : null;
  const [menu, setMenu] = useState<{ el: HTMLElement; id: string } | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);

  useEffect(() => {
    const fixed = normalizeSavedMessages(tab.savedMessages);
    if (fixed) updateTab(tab.id, { savedMessages: fixed });
  }, [tab.id, tab.savedMessages, updateTab]);

  const setActive = (id: string | null, patch: Record<string, unknown> = {}) =>
    updateTab(tab.id, { ...patch, meta: { ...tab.meta, wsActiveSavedMessageId: id } });

  const add = () => {
    const m = { id: newSavedMessageId(), name: `Message ${list.length + 1}`, content: tab.body };
    setActive(m.id, { savedMessages: [...list, m] });
  };
  const choose = (m: SavedMessage) => {
    if (m.id === active) return;
    const saved = list.map((x) => (x.id === active && x.content !== tab.body ? { ...x, content: tab.body } : x));
    setActive(m.id, { savedMessages: saved, body: m.content });
  };
  const rename = () => {
    if (!renaming) return;
    const name = renaming.text.trim();
    if (name) updateTab(tab.id, { savedMessages: list.map((x) => (x.id === renaming.id ? { ...x, name } : x)) });
    setRenaming(null);
  };

  return (
    <Box sx={{ width: 220, flexShrink: 0, display: 'flex', flexDirection: 'column', border: '1px solid var(--color-border)', borderRadius: 1 }} aria-label="Saved messages" role="region">
      <Box sx={{ display: 'flex', alignItems: 'center', px: 1, py: 0.5, borderBottom: '1px solid var(--color-border)' }}>
        <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600, flex: 1 }}>Saved messages</Typography>
        <IconButton size="small" aria-label="Add saved message" onClick={add}>
          <Plus size={14} />
        </IconButton>
      </Box>
      <Box sx={{ flex: 1, overflow: 'auto' }}>
        {list.length === 0 && <Typography sx={{ p: 1, fontSize: 12, color: 'text.secondary' }}>Save the message to send it again later.</Typography>}
        {list.map((m) =>
          renaming?.id === m.id ? (
            <Box key={m.id} sx={{ display: 'flex', gap: 0.5, p: 0.5 }}>
              <InputBase
                autoFocus
                value={renaming.text}
                onChange={(e) => setRenaming({ id: m.id, text: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') rename();
                  if (e.key === 'Escape') setRenaming(null);
                }}
                inputProps={{ 'aria-label': 'Message name' }}
                sx={{ flex: 1, fontSize: 'var(--text-sm)', px: 0.5, border: '1px solid var(--color-border)', borderRadius: 0.5 }}
              />
              <Button size="small" onClick={rename} sx={{ minWidth: 0 }}>
                Ok
              </Button>
            </Box>
          ) : (
            <ListItemButton key={m.id} selected={m.id === active} onClick={() => choose(m)} sx={{ py: 0.25, px: 1, fontSize: 'var(--text-sm)' }}>
              <Box sx={{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{m.name}</Box>
              <IconButton
                size="small"
                aria-label={`Actions for ${m.name}`}
                onClick={(e) => {
                  e.stopPropagation();
                  setMenu({ el: e.currentTarget, id: m.id });
                }}
              >
                <MoreVertical size={14} />
              </IconButton>
            </ListItemButton>
          ),
        )}
      </Box>
      <Menu anchorEl={menu?.el} open={!!menu} onClose={() => setMenu(null)}>
        <MenuItem
          onClick={() => {
            const m = list.find((x) => x.id === menu?.id);
            setMenu(null);
            if (m) setRenaming({ id: m.id, text: m.name });
          }}
        >
          Rename
        </MenuItem>
        <MenuItem
          onClick={() => {
            const id = menu?.id;
            setMenu(null);
            updateTab(tab.id, { savedMessages: list.map((x) => (x.id === id ? { ...x, content: tab.body } : x)) });
          }}
        >
          Update with current body
        </MenuItem>
        <MenuItem
          onClick={() => {
            const id = menu?.id;
            setMenu(null);
            const rest = list.filter((x) => x.id !== id);
            if (id === active) setActive(null, { savedMessages: rest });
            else updateTab(tab.id, { savedMessages: rest });
          }}
        >
          Delete
        </MenuItem>
      </Menu>
    </Box>
  );
}

/** Query rows that write the URL, and path rows while the URL holds a :name. */
export function ConnectionParams({ tab, updateTab }: EditorProps) {
  return (
    <Box sx={{ p: 1.5 }}>
      <Section title="Query Params (URL)">
        <KeyValueTable title="QUERY PARAMS" rows={tab.queryParams} onChange={(rows) => updateTab(tab.id, { queryParams: rows, url: urlWithQuery(tab.url, rows) })} />
      </Section>
      {urlHasPathParams(tab.url) && (
        <Section title="Path Params (use :key in URL)">
          <KeyValueTable title="PATH PARAMS" rows={tab.pathParams} lockedKeys={() => false} onChange={(rows) => updateTab(tab.id, { pathParams: rows })} />
        </Section>
      )}
    </Box>
  );
}

/** The header rows of a connection; the default rows can be shown, edited and deleted here. */
export function ConnectionHeaders({ tab, updateTab, title, heading }: EditorProps & { title: string; heading?: string }) {
  const show = tab.headersShowDefault;
  const defaults = tab.headers.filter((r) => r.isDefault);
  const others = tab.headers.filter((r) => !r.isDefault);
  return (
    <Box sx={{ p: 1.5 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', mb: 1 }}>
        {heading && <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600, flex: 1 }}>{heading}</Typography>}
        <Box sx={{ flex: heading ? 0 : 1 }} />
        <Button size="small" onClick={() => updateTab(tab.id, { headersShowDefault: !show })}>
          {show ? 'Hide' : 'Show'} {defaults.length} default headers
        </Button>
      </Box>
      <KeyValueTable
        title={title}
        rows={show ? tab.headers : others}
        lockedKeys={() => false}
        onChange={(rows) => updateTab(tab.id, { headers: show ? rows : [...defaults, ...rows] })}
      />
    </Box>
  );
}
