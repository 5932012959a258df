import { memo, useCallback, useMemo, useState } from 'react';
import { Box, Button, ButtonBase, Link, MenuItem, Select, TextField, Typography } from '@mui/material';
import { Cookie } from 'lucide-react';
import { CodeEditor } from '@/components/codeEditor';
import { MaskedValue, SecretField } from '@/components/variables/SecretField';
import { VariableCodeEditor } from '@/components/variables/useEditorVariables';
import { useVariableMap } from '@/services/variables/scopes';
import { ResponseSplit } from '@/components/ResponseSplit';
import { baseName, type KeyValueRow } from '@/components/keyValue/rows';
import { effectiveAuth } from '@/services/send';
import type { RequestTab } from '@/stores/requestTabs/model';
import { useRequestTabsStore, useTabSelector, wholeTab } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { formatAuto, formatHtml, formatJson, formatXml, jsonSchemaFromExample, xsdFromExample } from '../model/format';
import { paramsFromUrl, paramsMayDiffer, queryRowsFollowUrl, urlHasPathParams, urlWithQuery } from '../model/urlParams';
import { REQUEST_PANEL_READS } from '../model/panelReads';
import { cancelTabSends, requestSources, sendTab, useTabSending } from '../sendService';
import { requestHostFor } from '../curl';
import { pickFormFile } from '../pickFormFile';
import { CookiesDialog } from '@/features/cookies';
import { InheritedOAuth2Section, OAuth2ProfileSection, useOAuth2TokenActions } from '@/features/oauth';
import { convertPmPaste } from '@/features/scripts';
import { KeyValueTable } from './KeyValueTable';
import { AddressBar } from './AddressBar';
import { ResponsePanel } from './ResponsePanel';
import { SettingsTab } from './SettingsTab';
import { RequestDocsEditor, docsViewModeOf } from './RequestDocsEditor';
import { currentTab, useTabFields, useTabValue } from './useTabFields';

// The request view of an HTTP tab: the URL bar with Send, the editor tabs,
// and the response below.

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'OPTIONS', 'HEAD'];
const methodColor = (m: string) =>
  ['get', 'head', 'post', 'put', 'patch', 'delete', 'options', 'loadtest'].includes(m.toLowerCase())
    ? `var(--color-method-${m.toLowerCase()})`
    : 'var(--color-method-ws)';

// The panel draws again only when what the response below it shows changes
// (see ResponsePanel); each part of the editor reads its own fields of the tab.
export const RequestPanel = memo(
  function RequestPanel({ tab, updateTab }: TabPanelProps) {
    return <SplitRequestView tab={tab} editor={<RequestEditor tabId={tab.id} updateTab={updateTab} />} />;
  },
  (a, b) => a.updateTab === b.updateTab && REQUEST_PANEL_READS.every((k) => Object.is(a.tab[k], b.tab[k])),
);

/** A request view of any kind over its response, with the separator between them to resize or collapse. */
export function SplitRequestView({ tab, editor }: { tab: RequestTab; editor: React.ReactNode }) {
  const share = useUiStore((s) => s.responsePanelHeight);
  // Open until the user collapses it for this tab.
  const collapsed = useUiStore((s) => s.responsePanelCollapsedByTabId[tab.id] ?? false);
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }} data-testid="request-panel">
      <ResponseSplit
        editor={editor}
        response={<ResponsePanel tab={tab} />}
        share={share}
        onShareChange={(v) => useUiStore.getState().setResponsePanelHeight(v)}
        collapsed={collapsed}
        onCollapsedChange={(c) => useUiStore.getState().setResponsePanelCollapsed(tab.id, c)}
      />
    </Box>
  );
}

type UpdateTab = (id: string, p: Partial<RequestTab>) => void;

const TAB_LABELS = ['Params', 'Authorization', 'Headers', 'Body', 'Docs', 'Scripts', 'Settings'];
const has = (rows: KeyValueRow[] | undefined) => (rows ?? []).some((r) => r.enabled !== false && r.key.trim() !== '');

const isReadOnly = (t: RequestTab) => !!t.meta?.readOnly || !!t.meta?.unsupportedDataVersion;
const READ_ONLY_FIELDS = ['meta'] as const;
const INDEX_FIELDS = ['requestTabIndex'] as const;
const indexOf = (t: RequestTab) => t.requestTabIndex ?? 0;
const HEADER_COUNT_FIELDS = ['headers'] as const;
const headerCountOf = (t: RequestTab) => {
  const rows = (t.headers ?? []).filter((r) => r.key.trim() !== '');
  const enabled = rows.filter((r) => r.enabled !== false).length;
  return enabled || rows.length;
};
/** What the dots read: a key typed into the URL changes none of them unless it changes the rows. */
const DOTS_FIELDS = ['queryParams', 'pathParams', 'bodyType', 'body', 'bodyFormData', 'bodyUrlEncoded', 'preRequestScript', 'postResponseScript'] as const;
/** One "1" or "0" per tab label: whether it shows the dot. */
const dotsOf = (t: RequestTab) =>
  [
    has(t.queryParams) || has(t.pathParams),
    false,
    false,
    t.bodyType !== 'none' && ((t.body ?? '').trim() !== '' || has(t.bodyFormData) || has(t.bodyUrlEncoded)),
    false,
    (t.preRequestScript ?? '').trim() !== '' || (t.postResponseScript ?? '').trim() !== '',
    false,
  ]
    .map((d) => (d ? '1' : '0'))
    .join('');

/**
 * The editor of an HTTP request. It reads only what decides its frame (the
 * chosen sub-tab, the counts and dots of the tab row); the URL bar and each
 * sub-tab read their own fields, so a key typed into one of them draws again
 * that part alone.
 */
export const RequestEditor = memo(function RequestEditor({ tabId, updateTab }: { tabId: string; updateTab: UpdateTab }) {
  const sending = useTabSending(tabId);
  const readOnly = useTabValue(tabId, isReadOnly, false, READ_ONLY_FIELDS);
  const index = useTabValue(tabId, indexOf, 0, INDEX_FIELDS);
  const headerCount = useTabValue(tabId, headerCountOf, 0, HEADER_COUNT_FIELDS);
  const dots = useTabValue(tabId, dotsOf, '', DOTS_FIELDS);
  const [cookiesOpen, setCookiesOpen] = useState(false);
  const openCookies = useCallback(() => setCookiesOpen(true), []);
  const closeCookies = useCallback(() => setCookiesOpen(false), []);
  const action = useMemo(() => <SendAction tabId={tabId} readOnly={readOnly} sending={sending} />, [tabId, readOnly, sending]);

  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <HttpUrlBar tabId={tabId} readOnly={readOnly} updateTab={updateTab} action={action} />
      <EditorTabRow tabId={tabId} index={index} headerCount={headerCount} dots={dots} updateTab={updateTab} onCookies={openCookies} />
      <Box sx={{ flex: 1, minHeight: 0, overflow: 'auto', display: 'flex', flexDirection: 'column' }}>
        {index === 0 && <ParamsTab tabId={tabId} updateTab={updateTab} readOnly={readOnly} />}
        {index === 1 && <AuthTab tabId={tabId} updateTab={updateTab} readOnly={readOnly} />}
        {index === 2 && <HeadersTab tabId={tabId} updateTab={updateTab} readOnly={readOnly} />}
        {index === 3 && <BodyTab tabId={tabId} updateTab={updateTab} readOnly={readOnly} />}
        {index === 4 && <DocsPanel tabId={tabId} updateTab={updateTab} readOnly={readOnly} />}
        {index === 5 && <ScriptsTab tabId={tabId} updateTab={updateTab} readOnly={readOnly} />}
        {index === 6 && <SettingsPanel tabId={tabId} updateTab={updateTab} readOnly={readOnly} />}
      </Box>
      {cookiesOpen && <CookiesPopup tabId={tabId} onClose={closeCookies} />}
    </Box>
  );
});

function CookiesPopup({ tabId, onClose }: { tabId: string; onClose: () => void }) {
  const tab = currentTab(tabId);
  return <CookiesDialog open requestHost={tab ? requestHostFor(tab) : ''} onClose={onClose} />;
}

type PanelProps = { tabId: string; updateTab: UpdateTab; readOnly: boolean };

/** Two lists of rows with the same rows in the same places. */
const sameRows = (a: KeyValueRow[] | undefined, b: KeyValueRow[] | undefined) => a === b || (!!a && !!b && a.length === b.length && a.every((r, i) => r === b[i]));

const URL_BAR_FIELDS = ['kind', 'collectionId'] as const;
const hasUrl = (t: RequestTab) => t.url.trim() !== '';

const HttpUrlBar = memo(function HttpUrlBar({ tabId, readOnly, updateTab, action }: { tabId: string; readOnly: boolean; updateTab: UpdateTab; action: React.ReactNode }) {
  const { kind, collectionId } = useTabFields(tabId, URL_BAR_FIELDS);
  const copyable = useTabValue(tabId, hasUrl, false);
  // The parameter rows are written only when the URL changed them, so the
  // params table draws again only when the query or the path names changed;
  // a key that left both as they were (in the host or the path) parses nothing.
  const onUrl = useCallback(
    (next: string) => {
      const tab = currentTab(tabId);
      if (!tab) return;
      const patch: Partial<RequestTab> = { url: next };
      if (tab.kind === 'http' && (paramsMayDiffer(tab.url, next) || !queryRowsFollowUrl(tab.queryParams))) {
        const params = paramsFromUrl(next, tab.pathParams, tab.queryParams);
        if (!sameRows(params.queryParams, tab.queryParams)) patch.queryParams = params.queryParams;
        if (!sameRows(params.pathParams, tab.pathParams)) patch.pathParams = params.pathParams;
      }
      updateTab(tabId, patch);
    },
    [tabId, updateTab],
  );
  return (
    <AddressBar tabId={tabId} kind={kind} collectionId={collectionId ?? null} readOnly={readOnly} onUrl={onUrl} copyable={copyable} action={action}>
      <MethodSelect tabId={tabId} disabled={readOnly} updateTab={updateTab} />
    </AddressBar>
  );
});

// The parts of the editor around the URL field that a key typed into it does
// not change: each draws again only when its own props do.

const SendAction = memo(function SendAction({ tabId, readOnly, sending }: { tabId: string; readOnly: boolean; sending: boolean }) {
  if (readOnly)
    return (
      <Button
        variant="contained"
        onClick={() => {
          const tab = currentTab(tabId);
          if (tab) tryTab(tab);
        }}
      >
        Try
      </Button>
    );
  if (sending)
    return (
      <Button variant="outlined" color="error" onClick={() => cancelTabSends(tabId)} sx={{ minWidth: 90 }}>
        Cancel
      </Button>
    );
  return (
    <Button variant="contained" onClick={() => void sendTab(currentTab(tabId))} sx={{ minWidth: 90 }}>
      Send
    </Button>
  );
});

const METHOD_FIELDS = ['method'] as const;

const MethodSelect = memo(function MethodSelect({ tabId, disabled, updateTab }: { tabId: string; disabled: boolean; updateTab: UpdateTab }) {
  const { method } = useTabFields(tabId, METHOD_FIELDS);
  return (
    <Select
      variant="standard"
      disableUnderline
      value={method}
      disabled={disabled}
      onChange={(e) => updateTab(tabId, { method: e.target.value })}
      sx={{ width: 110, px: 1.5, fontWeight: 700, fontSize: 'var(--text-sm)', color: methodColor(method), borderRight: '1px solid var(--color-border)' }}
      inputProps={{ 'aria-label': 'Method' }}
    >
      {METHODS.map((m) => (
        <MenuItem key={m} value={m} sx={{ color: methodColor(m), fontWeight: 700, fontSize: 'var(--text-sm)' }}>
          {m}
        </MenuItem>
      ))}
    </Select>
  );
});

const EditorTabRow = memo(function EditorTabRow(props: {
  tabId: string;
  index: number;
  headerCount: number;
  /** One "1" or "0" per tab label: whether it shows the dot. */
  dots: string;
  updateTab: UpdateTab;
  onCookies: () => void;
}) {
  const { tabId, index, headerCount, dots, updateTab, onCookies } = props;
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', px: 1.5, gap: 0.5, borderBottom: '1px solid var(--color-border)', flexShrink: 0 }} role="tablist">
      {TAB_LABELS.map((label, i) => (
        <ButtonBase
          key={label}
          role="tab"
          aria-selected={index === i}
          onClick={() => updateTab(tabId, { requestTabIndex: i })}
          sx={{
            px: 1,
            py: 0.75,
            fontSize: 'var(--text-sm)',
            borderBottom: '2px solid',
            borderColor: index === i ? 'primary.main' : 'transparent',
            color: index === i ? 'text.primary' : 'text.secondary',
            gap: 0.5,
          }}
        >
          {label}
          {i === 2 && headerCount > 0 && (
            <Box component="span" sx={{ fontSize: 11, color: 'text.secondary' }}>
              ({headerCount})
            </Box>
          )}
          {dots[i] === '1' && <Box component="span" sx={{ width: 6, height: 6, borderRadius: '50%', backgroundColor: 'var(--color-accent)' }} />}
        </ButtonBase>
      ))}
      <Box sx={{ flex: 1 }} />
      <Button size="small" startIcon={<Cookie size={14} />} onClick={onCookies}>
        Cookies
      </Button>
    </Box>
  );
});

function tryTab(tab: RequestTab) {
  {
    const copy: Record<string, unknown> = {};
    for (const k of [
      'kind', 'name', 'method', 'url', 'queryParams', 'pathParams', 'headers', 'bodyType', 'rawContentType', 'body',
      'bodyFormData', 'bodyUrlEncoded', 'authType', 'authBearerToken', 'authBasicUsername', 'authBasicPassword',
      'authOAuth2ProfileId', 'bodySchema', 'headersShowDefault', 'preRequestScript', 'postResponseScript',
    ])
      copy[k] = structuredClone((tab as unknown as Record<string, unknown>)[k]);
    useRequestTabsStore.getState().openTab(copy);
  }
}

export type EditorProps = { tab: RequestTab; updateTab: (id: string, p: Partial<RequestTab>) => void; readOnly: boolean };

export function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <Box sx={{ mb: 2 }}>
      <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600, mb: 1 }}>{title}</Typography>
      {children}
    </Box>
  );
}

const noLockedKeys = () => false;
const PARAMS_FIELDS = ['queryParams', 'pathParams'] as const;

const ParamsTab = memo(function ParamsTab({ tabId, updateTab, readOnly }: PanelProps) {
  const { queryParams, pathParams } = useTabFields(tabId, PARAMS_FIELDS);
  const withPath = useTabValue(tabId, (t) => urlHasPathParams(t.url), false);
  const onQuery = useCallback((rows: KeyValueRow[]) => updateTab(tabId, { queryParams: rows, url: urlWithQuery(currentTab(tabId)?.url ?? '', rows) }), [tabId, updateTab]);
  const onPath = useCallback((rows: KeyValueRow[]) => updateTab(tabId, { pathParams: rows }), [tabId, updateTab]);
  return (
    <Box sx={{ p: 1.5 }}>
      <Section title="Query params">
        <KeyValueTable title="QUERY PARAMS" rows={queryParams} readOnly={readOnly} onChange={onQuery} />
      </Section>
      {withPath ? (
        <Section title="Path params">
          <Typography sx={{ fontSize: 12, color: 'text.secondary', mb: 1 }}>Use :key in URL (e.g. /users/:id)</Typography>
          <KeyValueTable title="PATH PARAMS" rows={pathParams} readOnly={readOnly} lockedKeys={noLockedKeys} onChange={onPath} />
        </Section>
      ) : (
        <Typography sx={{ fontSize: 12, color: 'text.secondary' }}>
          Add a :paramName placeholder to the URL (e.g. /users/:id) to configure path params.
        </Typography>
      )}
    </Box>
  );
});

const AUTH_TYPES: [string, string][] = [
  ['inherit', 'Inherit from parent'],
  ['none', 'No Auth'],
  ['bearer', 'Bearer Token'],
  ['basic', 'Basic Auth'],
  ['oauth2', 'OAuth 2.0'],
];

/** A labelled field of the authorization panel. */
function AuthField({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.5 }}>
      <Typography component="span" sx={{ fontSize: 'var(--text-xs)', color: 'text.secondary' }}>
        {label}
      </Typography>
      {children}
    </Box>
  );
}

function MaskedRow({ label, value }: { label: string; value: string }) {
  return (
    <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', fontSize: 'var(--text-sm)' }}>
      <Box sx={{ width: 90, color: 'text.secondary' }}>{label}</Box>
      <MaskedValue value={value} />
    </Box>
  );
}

const AUTH_FIELDS = ['authType', 'authBearerToken', 'authBasicUsername', 'authBasicPassword', 'authOAuth2ProfileId', 'collectionId'] as const;

const AuthTab = memo(function AuthTab({ tabId, updateTab, readOnly }: PanelProps) {
  const auth = useTabFields(tabId, AUTH_FIELDS);
  const tab = auth.authType === 'inherit' ? currentTab(tabId) : null;
  const inherited = tab ? effectiveAuth(tab, requestSources().getNode) : null;
  const oauth2 = useOAuth2TokenActions(auth.collectionId, auth.authType === 'oauth2' ? auth.authOAuth2ProfileId : null);
  const onToken = useCallback((v: string) => updateTab(tabId, { authBearerToken: v }), [tabId, updateTab]);
  const onUsername = useCallback((v: string) => updateTab(tabId, { authBasicUsername: v }), [tabId, updateTab]);
  const onPassword = useCallback((v: string) => updateTab(tabId, { authBasicPassword: v }), [tabId, updateTab]);
  const collectionId = auth.collectionId ?? null;
  return (
    <Box sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 2 }}>
      <TextField
        select
        size="small"
        label="Type"
        value={auth.authType}
        disabled={readOnly}
        onChange={(e) => updateTab(tabId, { authType: e.target.value })}
        sx={{ width: 260 }}
      >
        {AUTH_TYPES.map(([v, l]) => (
          <MenuItem key={v} value={v}>
            {l}
          </MenuItem>
        ))}
      </TextField>
      {auth.authType === 'none' && <Typography sx={{ fontSize: 'var(--text-sm)' }}>The request goes out with no authorization header.</Typography>}
      {inherited && (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
          {inherited.authType === 'bearer' && <MaskedRow label="Token" value={inherited.bearerToken ?? ''} />}
          {inherited.authType === 'basic' && (
            <>
              <MaskedRow label="Username" value={inherited.basicUsername ?? ''} />
              <MaskedRow label="Password" value={inherited.basicPassword ?? ''} />
            </>
          )}
          {inherited.authType === 'oauth2' && <InheritedOAuth2Section profileId={inherited.oauth2ProfileId} nodeId={auth.collectionId} actions={oauth2} />}
          {inherited.authType === 'none' && <Typography sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>Nothing to inherit: the request goes out with no authorization header.</Typography>}
        </Box>
      )}
      {auth.authType === 'bearer' && (
        <AuthField label="Token">
          <SecretField secret ariaLabel="Token" value={auth.authBearerToken} placeholder="Your bearer token" readOnly={readOnly} collectionId={collectionId} onChange={onToken} />
        </AuthField>
      )}
      {auth.authType === 'basic' && (
        <>
          <AuthField label="Username">
            <SecretField ariaLabel="Username" value={auth.authBasicUsername} placeholder="username" readOnly={readOnly} collectionId={collectionId} onChange={onUsername} />
          </AuthField>
          <AuthField label="Password">
            <SecretField secret ariaLabel="Password" value={auth.authBasicPassword} placeholder="password" readOnly={readOnly} collectionId={collectionId} onChange={onPassword} />
          </AuthField>
        </>
      )}
      {auth.authType === 'oauth2' && (
        <OAuth2ProfileSection
          profileId={auth.authOAuth2ProfileId}
          onSelect={(id) => updateTab(tabId, { authOAuth2ProfileId: id })}
          actions={oauth2}
          nodeId={auth.collectionId}
          readOnly={readOnly}
        />
      )}
    </Box>
  );
});

const isDefaultRow = (r: KeyValueRow) => !!r.isDefault;
const HEADERS_FIELDS = ['headers', 'headersShowDefault'] as const;

const HeadersTab = memo(function HeadersTab({ tabId, updateTab, readOnly }: PanelProps) {
  const { headers, headersShowDefault: showDefault } = useTabFields(tabId, HEADERS_FIELDS);
  const defaults = useMemo(() => headers.filter(isDefaultRow), [headers]);
  // The rows keep their identity, so only the row typed into draws again.
  const shown = useMemo(() => (showDefault ? headers : headers.filter((r) => !r.isDefault)), [headers, showDefault]);
  const onChange = useCallback(
    (rows: KeyValueRow[]) => {
      const tab = currentTab(tabId);
      if (!tab) return;
      const kept = tab.headers.filter(isDefaultRow);
      updateTab(tabId, { headers: tab.headersShowDefault ? [...rows.filter(isDefaultRow), ...rows.filter((r) => !r.isDefault)] : [...kept, ...rows] });
    },
    [tabId, updateTab],
  );
  const toggleDefaults = useCallback(() => updateTab(tabId, { headersShowDefault: !currentTab(tabId)?.headersShowDefault }), [tabId, updateTab]);
  // A plain box around the table, and the link drawn only when its text changes: the tab draws again on every key typed into a header.
  return (
    <div style={HEADERS_BOX}>
      <DefaultHeadersLink shown={!!showDefault} count={defaults.length} onToggle={toggleDefaults} />
      <KeyValueTable title="HEADERS" rows={shown} readOnly={readOnly} lockedKeys={isDefaultRow} onChange={onChange} />
    </div>
  );
});
const HEADERS_BOX = { padding: 12 } as const;

const DefaultHeadersLink = memo(function DefaultHeadersLink({ shown, count, onToggle }: { shown: boolean; count: number; onToggle: () => void }) {
  return (
    <Box sx={{ display: 'flex', justifyContent: 'flex-end', mb: 1 }}>
      <Link component="button" type="button" sx={{ fontSize: 12 }} onClick={onToggle}>
        {shown ? 'Hide' : 'Show'} {count} default headers
      </Link>
    </Box>
  );
});

const RAW_TYPES: [string, string][] = [
  ['text', 'Text'],
  ['json', 'JSON'],
  ['html', 'HTML'],
  ['xml', 'XML'],
];
const BODY_TYPES: [string, string][] = [
  ['none', 'None'],
  ['raw', 'Raw'],
  ['form-data', 'Form Data'],
  ['x-www-form-urlencoded', 'x-www-form-urlencoded'],
  ['binary', 'Binary'],
];

const BODY_FIELDS = ['bodyType', 'rawContentType', 'body', 'bodySchema', 'bodySchemaPanelOpen', 'bodyFormData', 'bodyUrlEncoded', 'collectionId'] as const;

const BodyTab = memo(function BodyTab({ tabId, updateTab, readOnly }: PanelProps) {
  const tab = useTabFields(tabId, BODY_FIELDS);
  const onBody = useCallback((v: string) => updateTab(tabId, { body: v }), [tabId, updateTab]);
  const onSchema = useCallback((v: string) => updateTab(tabId, { bodySchema: v }), [tabId, updateTab]);
  const onFormData = useCallback((rows: KeyValueRow[]) => updateTab(tabId, { bodyFormData: rows }), [tabId, updateTab]);
  const onUrlEncoded = useCallback((rows: KeyValueRow[]) => updateTab(tabId, { bodyUrlEncoded: rows }), [tabId, updateTab]);
  const onPickFile = useCallback(
    async (row: KeyValueRow) => {
      const path = await pickFormFile();
      const now = currentTab(tabId);
      if (!path || !now) return;
      updateTab(tabId, { bodyFormData: now.bodyFormData.map((r) => (r.id === row.id ? { ...r, filePath: path, value: baseName(path) } : r)) });
    },
    [tabId, updateTab],
  );
  const raw = tab.rawContentType ?? 'json';
  const rawLabel = RAW_TYPES.find(([v]) => v === raw)?.[1] ?? 'JSON';
  const beautify = () => {
    const fn = raw === 'json' ? formatJson : raw === 'xml' ? formatXml : raw === 'html' ? formatHtml : formatAuto;
    updateTab(tabId, { body: fn(tab.body) });
  };
  return (
    <Box sx={{ p: 1.5, flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap' }}>
        <Select size="small" value={tab.bodyType} disabled={readOnly} onChange={(e) => updateTab(tabId, { bodyType: e.target.value })} sx={{ fontSize: 'var(--text-sm)', minWidth: 180 }} inputProps={{ 'aria-label': 'Body type' }}>
          {BODY_TYPES.map(([v, l]) => (
            <MenuItem key={v} value={v}>
              {v === 'raw' ? `Raw (${rawLabel})` : l}
            </MenuItem>
          ))}
        </Select>
        {tab.bodyType === 'raw' && (
          <>
            <Select size="small" value={raw} disabled={readOnly} onChange={(e) => updateTab(tabId, { rawContentType: e.target.value })} sx={{ fontSize: 'var(--text-sm)' }} inputProps={{ 'aria-label': 'Raw type' }}>
              {RAW_TYPES.map(([v, l]) => (
                <MenuItem key={v} value={v}>
                  {l}
                </MenuItem>
              ))}
            </Select>
            <Button size="small" onClick={beautify} disabled={readOnly}>
              Beautify
            </Button>
            {(raw === 'json' || raw === 'xml') && (
              <Button size="small" onClick={() => updateTab(tabId, { bodySchemaPanelOpen: !tab.bodySchemaPanelOpen })}>
                Scheme
              </Button>
            )}
          </>
        )}
      </Box>
      {tab.bodyType === 'none' && <Typography sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>No body for this request.</Typography>}
      {tab.bodyType === 'binary' && <Typography sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>Binary file upload — coming soon.</Typography>}
      {tab.bodyType === 'raw' && (
        <Box sx={{ flex: 1, minHeight: 160, display: 'flex', gap: 1 }}>
          <Box sx={{ flex: 1, display: 'flex', border: '1px solid var(--color-border)' }}>
            <VariableCodeEditor
              value={tab.body}
              language={raw}
              onChange={onBody}
              options={{ readOnly }}
              minHeight={150}
              ariaLabel="Request body"
              collectionId={tab.collectionId ?? null}
            />
          </Box>
          {tab.bodySchemaPanelOpen && (raw === 'json' || raw === 'xml') && (
            <Box sx={{ flex: 1, display: 'flex', flexDirection: 'column', gap: 0.5 }}>
              <Button
                size="small"
                sx={{ alignSelf: 'flex-start' }}
                onClick={() => updateTab(tabId, { bodySchema: raw === 'json' ? jsonSchemaFromExample(tab.body) : xsdFromExample(tab.body) })}
              >
                Generate from body
              </Button>
              <Box sx={{ flex: 1, display: 'flex', border: '1px solid var(--color-border)' }}>
                <VariableCodeEditor value={tab.bodySchema ?? ''} language={raw} onChange={onSchema} minHeight={130} ariaLabel="Body schema" collectionId={tab.collectionId ?? null} />
              </Box>
            </Box>
          )}
        </Box>
      )}
      {tab.bodyType === 'form-data' && (
        <KeyValueTable
          title="FORM DATA"
          withType
          rows={tab.bodyFormData}
          readOnly={readOnly}
          onChange={onFormData}
          onPickFile={onPickFile}
        />
      )}
      {tab.bodyType === 'x-www-form-urlencoded' && (
        <KeyValueTable title="X-WWW-FORM-URLENCODED" rows={tab.bodyUrlEncoded} readOnly={readOnly} onChange={onUrlEncoded} />
      )}
    </Box>
  );
});

export function DocsTab({ tab, updateTab, readOnly }: EditorProps) {
  const text = typeof tab.meta?.docsContent === 'string' ? (tab.meta.docsContent as string) : '';
  const map = useVariableMap(tab.collectionId ?? null);
  return (
    <Box sx={{ p: 1.5, flex: 1, minHeight: 0, display: 'flex' }}>
      <RequestDocsEditor
        content={text}
        onContentChange={(v) => updateTab(tab.id, { meta: { ...currentTab(tab.id)?.meta, docsContent: v } })}
        viewMode={docsViewModeOf(tab.docsViewMode)}
        onViewModeChange={(mode) => updateTab(tab.id, { docsViewMode: mode })}
        tab={tab}
        envVars={map}
        readOnly={readOnly}
      />
    </Box>
  );
}

// The Docs tab reads the whole request: its preview shows the request's own facts.
const DocsPanel = memo(function DocsPanel({ tabId, updateTab, readOnly }: PanelProps) {
  const tab = useTabSelector(tabId, wholeTab);
  return tab ? <DocsTab tab={tab} updateTab={updateTab} readOnly={readOnly} /> : null;
});

const SETTINGS_FIELDS = ['id', 'kind', 'protocol', 'collectionId', 'settings'] as const;

const SettingsPanel = memo(function SettingsPanel({ tabId, updateTab, readOnly }: PanelProps) {
  const fields = useTabFields(tabId, SETTINGS_FIELDS);
  return fields.id ? <SettingsTab tab={fields} updateTab={updateTab} readOnly={readOnly} /> : null;
});

const SCRIPTS_FIELDS = ['scriptsTabIndex', 'preRequestScript', 'postResponseScript'] as const;

const ScriptsTab = memo(function ScriptsTab({ tabId, updateTab, readOnly }: PanelProps) {
  const tab = useTabFields(tabId, SCRIPTS_FIELDS);
  const onPre = useCallback((v: string) => updateTab(tabId, { preRequestScript: v }), [tabId, updateTab]);
  const onPost = useCallback((v: string) => updateTab(tabId, { postResponseScript: v }), [tabId, updateTab]);
  const i = tab.scriptsTabIndex ?? 0;
  return (
    <Box sx={{ p: 1.5, flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Box sx={{ display: 'flex', gap: 1 }}>
        {['Pre-request', 'Post-response'].map((label, k) => (
          <Button key={label} size="small" variant={i === k ? 'contained' : 'text'} onClick={() => updateTab(tabId, { scriptsTabIndex: k })}>
            {label}
          </Button>
        ))}
      </Box>
      <Box sx={{ flex: 1, minHeight: 180, display: 'flex', border: '1px solid var(--color-border)' }}>
        {i === 0 ? (
          <CodeEditor key="pre" value={tab.preRequestScript} language="javascript" options={{ readOnly }} onChange={onPre} minHeight={170} ariaLabel="Pre-request script" onReady={convertPmPaste} />
        ) : (
          <CodeEditor key="post" value={tab.postResponseScript} language="javascript" options={{ readOnly }} onChange={onPost} minHeight={170} ariaLabel="Post-response script" onReady={convertPmPaste} />
        )}
      </Box>
    </Box>
  );
});
