import { memo, useCallback, useState } from 'react';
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
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { formatAuto, formatHtml, formatJson, formatXml, jsonSchemaFromExample, xsdFromExample } from '../model/format';
import { paramsFromUrl, urlHasPathParams, urlWithQuery } from '../model/urlParams';
import { cancelTabSends, requestSources, sendTab, useTabSending } from '../sendService';
import { requestHostFor } from '../curl';
import { pickFormFile } from '../pickFormFile';
import { CookiesDialog } from '@/features/cookies';
import { InheritedOAuth2Section, OAuth2ProfileSection, useOAuth2TokenActions } from '@/features/oauth';
import { KeyValueTable } from './KeyValueTable';
import { AddressBar } from './AddressBar';
import { ResponsePanel } from './ResponsePanel';
import { SettingsTab } from './SettingsTab';
import { RequestDocsEditor, docsViewModeOf } from './RequestDocsEditor';

// The request view of an HTTP tab: the URL bar with Send, the editor tabs,
// and the response below.

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'OPTIONS', 'HEAD'];
const methodColor = (m: string) =>
  ['get', 'head', 'post', 'put', 'patch', 'delete', 'options', 'loadtest'].includes(m.toLowerCase())
    ? `var(--color-method-${m.toLowerCase()})`
    : 'var(--color-method-ws)';

export function RequestPanel({ tab, updateTab }: TabPanelProps) {
  return <SplitRequestView tab={tab} editor={<RequestEditor tab={tab} updateTab={updateTab} />} />;
}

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

const TAB_LABELS = ['Params', 'Authorization', 'Headers', 'Body', 'Docs', 'Scripts', 'Settings'];
const has = (rows: KeyValueRow[] | undefined) => (rows ?? []).some((r) => r.enabled !== false && r.key.trim() !== '');

export function RequestEditor({ tab, updateTab }: TabPanelProps) {
  const sending = useTabSending(tab.id);
  const readOnly = !!tab.meta?.readOnly || !!tab.meta?.unsupportedDataVersion;
  const [cookiesOpen, setCookiesOpen] = useState(false);
  const openCookies = useCallback(() => setCookiesOpen(true), []);
  const index = tab.requestTabIndex ?? 0;

  const onUrl = (url: string) => {
    const patch: Partial<RequestTab> = { url };
    if (tab.kind === 'http') Object.assign(patch, paramsFromUrl(url, tab.pathParams, tab.queryParams));
    updateTab(tab.id, patch);
  };

  const headerCount = (() => {
    const rows = (tab.headers ?? []).filter((r) => r.key.trim() !== '');
    const enabled = rows.filter((r) => r.enabled !== false).length;
    return enabled || rows.length;
  })();
  const dots = [
    has(tab.queryParams) || has(tab.pathParams),
    false,
    false,
    tab.bodyType !== 'none' && ((tab.body ?? '').trim() !== '' || has(tab.bodyFormData) || has(tab.bodyUrlEncoded)),
    false,
    (tab.preRequestScript ?? '').trim() !== '' || (tab.postResponseScript ?? '').trim() !== '',
    false,
  ];

  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <AddressBar
        tab={tab}
        readOnly={readOnly}
        onUrl={onUrl}
        copyable={tab.url.trim() !== ''}
        action={<SendAction tabId={tab.id} readOnly={readOnly} sending={sending} />}
      >
        <MethodSelect tabId={tab.id} method={tab.method} disabled={readOnly} updateTab={updateTab} />
      </AddressBar>
      <EditorTabRow tabId={tab.id} index={index} headerCount={headerCount} dots={dots.map((d) => (d ? '1' : '0')).join('')} updateTab={updateTab} onCookies={openCookies} />
      <Box sx={{ flex: 1, minHeight: 0, overflow: 'auto', display: 'flex', flexDirection: 'column' }}>
        {index === 0 && <ParamsTab tab={tab} updateTab={updateTab} readOnly={readOnly} />}
        {index === 1 && <AuthTab tab={tab} updateTab={updateTab} readOnly={readOnly} />}
        {index === 2 && <HeadersTab tab={tab} updateTab={updateTab} readOnly={readOnly} />}
        {index === 3 && <BodyTab tab={tab} updateTab={updateTab} readOnly={readOnly} />}
        {index === 4 && <DocsTab tab={tab} updateTab={updateTab} readOnly={readOnly} />}
        {index === 5 && <ScriptsTab tab={tab} updateTab={updateTab} readOnly={readOnly} />}
        {index === 6 && <SettingsTab tab={tab} updateTab={updateTab} readOnly={readOnly} />}
      </Box>
      {cookiesOpen && <CookiesDialog open requestHost={requestHostFor(tab)} onClose={() => setCookiesOpen(false)} />}
    </Box>
  );
}

// The parts of the editor around the URL field that a key typed into it does
// not change: each draws again only when its own props do.
const currentTab = (id: string) => useRequestTabsStore.getState().tabs.find((t) => t.id === id) ?? null;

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

type UpdateTab = (id: string, p: Partial<RequestTab>) => void;

const MethodSelect = memo(function MethodSelect({ tabId, method, disabled, updateTab }: { tabId: string; method: string; disabled: boolean; updateTab: UpdateTab }) {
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

function ParamsTab({ tab, updateTab, readOnly }: EditorProps) {
  return (
    <Box sx={{ p: 1.5 }}>
      <Section title="Query params">
        <KeyValueTable
          title="QUERY PARAMS"
          rows={tab.queryParams}
          readOnly={readOnly}
          onChange={(rows) => updateTab(tab.id, { queryParams: rows, url: urlWithQuery(tab.url, rows) })}
        />
      </Section>
      {urlHasPathParams(tab.url) ? (
        <Section title="Path params">
          <Typography sx={{ fontSize: 12, color: 'text.secondary', mb: 1 }}>Use :key in URL (e.g. /users/:id)</Typography>
          <KeyValueTable title="PATH PARAMS" rows={tab.pathParams} readOnly={readOnly} lockedKeys={() => false} onChange={(rows) => updateTab(tab.id, { pathParams: rows })} />
        </Section>
      ) : (
        <Typography sx={{ fontSize: 12, color: 'text.secondary' }}>
          Add a :paramName placeholder to the URL (e.g. /users/:id) to configure path params.
        </Typography>
      )}
    </Box>
  );
}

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

function AuthTab({ tab, updateTab, readOnly }: EditorProps) {
  const inherited = tab.authType === 'inherit' ? effectiveAuth(tab, requestSources().getNode) : null;
  const oauth2 = useOAuth2TokenActions(tab.collectionId, tab.authType === 'oauth2' ? tab.authOAuth2ProfileId : null);
  return (
    <Box sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 2 }}>
      <TextField
        select
        size="small"
        label="Type"
        value={tab.authType}
        disabled={readOnly}
        onChange={(e) => updateTab(tab.id, { authType: e.target.value })}
        sx={{ width: 260 }}
      >
        {AUTH_TYPES.map(([v, l]) => (
          <MenuItem key={v} value={v}>
            {l}
          </MenuItem>
        ))}
      </TextField>
      {tab.authType === 'none' && <Typography sx={{ fontSize: 'var(--text-sm)' }}>The request goes out with no authorization header.</Typography>}
      {inherited && (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
          {inherited.authType === 'bearer' && <MaskedRow label="Token" value={inherited.bearerToken ?? ''} />}
          {inherited.authType === 'basic' && (
            <>
              <MaskedRow label="Username" value={inherited.basicUsername ?? ''} />
              <MaskedRow label="Password" value={inherited.basicPassword ?? ''} />
            </>
          )}
          {inherited.authType === 'oauth2' && <InheritedOAuth2Section profileId={inherited.oauth2ProfileId} nodeId={tab.collectionId} actions={oauth2} />}
          {inherited.authType === 'none' && <Typography sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>Nothing to inherit: the request goes out with no authorization header.</Typography>}
        </Box>
      )}
      {tab.authType === 'bearer' && (
        <AuthField label="Token">
          <SecretField secret ariaLabel="Token" value={tab.authBearerToken} placeholder="Your bearer token" readOnly={readOnly} collectionId={tab.collectionId ?? null} onChange={(v) => updateTab(tab.id, { authBearerToken: v })} />
        </AuthField>
      )}
      {tab.authType === 'basic' && (
        <>
          <AuthField label="Username">
            <SecretField ariaLabel="Username" value={tab.authBasicUsername} placeholder="username" readOnly={readOnly} collectionId={tab.collectionId ?? null} onChange={(v) => updateTab(tab.id, { authBasicUsername: v })} />
          </AuthField>
          <AuthField label="Password">
            <SecretField secret ariaLabel="Password" value={tab.authBasicPassword} placeholder="password" readOnly={readOnly} collectionId={tab.collectionId ?? null} onChange={(v) => updateTab(tab.id, { authBasicPassword: v })} />
          </AuthField>
        </>
      )}
      {tab.authType === 'oauth2' && (
        <OAuth2ProfileSection
          profileId={tab.authOAuth2ProfileId}
          onSelect={(id) => updateTab(tab.id, { authOAuth2ProfileId: id })}
          actions={oauth2}
          nodeId={tab.collectionId}
          readOnly={readOnly}
        />
      )}
    </Box>
  );
}

function HeadersTab({ tab, updateTab, readOnly }: EditorProps) {
  const defaults = tab.headers.filter((r) => r.isDefault);
  const others = tab.headers.filter((r) => !r.isDefault);
  const showDefault = tab.headersShowDefault;
  return (
    <Box sx={{ p: 1.5 }}>
      <Box sx={{ display: 'flex', justifyContent: 'flex-end', mb: 1 }}>
        <Link component="button" type="button" sx={{ fontSize: 12 }} onClick={() => updateTab(tab.id, { headersShowDefault: !showDefault })}>
          {showDefault ? 'Hide' : 'Show'} {defaults.length} default headers
        </Link>
      </Box>
      <KeyValueTable
        title="HEADERS"
        rows={showDefault ? tab.headers : others}
        readOnly={readOnly}
        lockedKeys={(r) => !!r.isDefault}
        onChange={(rows) => updateTab(tab.id, { headers: showDefault ? [...rows.filter((r) => r.isDefault), ...rows.filter((r) => !r.isDefault)] : [...defaults, ...rows] })}
      />
    </Box>
  );
}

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

function BodyTab({ tab, updateTab, readOnly }: EditorProps) {
  const raw = tab.rawContentType ?? 'json';
  const rawLabel = RAW_TYPES.find(([v]) => v === raw)?.[1] ?? 'JSON';
  const beautify = () => {
    const fn = raw === 'json' ? formatJson : raw === 'xml' ? formatXml : raw === 'html' ? formatHtml : formatAuto;
    updateTab(tab.id, { body: fn(tab.body) });
  };
  return (
    <Box sx={{ p: 1.5, flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap' }}>
        <Select size="small" value={tab.bodyType} disabled={readOnly} onChange={(e) => updateTab(tab.id, { bodyType: e.target.value })} sx={{ fontSize: 'var(--text-sm)', minWidth: 180 }} inputProps={{ 'aria-label': 'Body type' }}>
          {BODY_TYPES.map(([v, l]) => (
            <MenuItem key={v} value={v}>
              {v === 'raw' ? `Raw (${rawLabel})` : l}
            </MenuItem>
          ))}
        </Select>
        {tab.bodyType === 'raw' && (
          <>
            <Select size="small" value={raw} disabled={readOnly} onChange={(e) => updateTab(tab.id, { rawContentType: e.target.value })} sx={{ fontSize: 'var(--text-sm)' }} inputProps={{ 'aria-label': 'Raw type' }}>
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
              <Button size="small" onClick={() => updateTab(tab.id, { bodySchemaPanelOpen: !tab.bodySchemaPanelOpen })}>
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
              onChange={(v) => updateTab(tab.id, { body: v })}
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
                onClick={() => updateTab(tab.id, { bodySchema: raw === 'json' ? jsonSchemaFromExample(tab.body) : xsdFromExample(tab.body) })}
              >
                Generate from body
              </Button>
              <Box sx={{ flex: 1, display: 'flex', border: '1px solid var(--color-border)' }}>
                <CodeEditor value={tab.bodySchema ?? ''} language={raw} onChange={(v) => updateTab(tab.id, { bodySchema: v })} minHeight={130} ariaLabel="Body schema" />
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
          onChange={(rows) => updateTab(tab.id, { bodyFormData: rows })}
          onPickFile={async (row) => {
            const path = await pickFormFile();
            if (!path) return;
            updateTab(tab.id, { bodyFormData: tab.bodyFormData.map((r) => (r.id === row.id ? { ...r, filePath: path, value: baseName(path) } : r)) });
          }}
        />
      )}
      {tab.bodyType === 'x-www-form-urlencoded' && (
        <KeyValueTable title="X-WWW-FORM-URLENCODED" rows={tab.bodyUrlEncoded} readOnly={readOnly} onChange={(rows) => updateTab(tab.id, { bodyUrlEncoded: rows })} />
      )}
    </Box>
  );
}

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

function ScriptsTab({ tab, updateTab, readOnly }: EditorProps) {
  const i = tab.scriptsTabIndex ?? 0;
  return (
    <Box sx={{ p: 1.5, flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Box sx={{ display: 'flex', gap: 1 }}>
        {['Pre-request', 'Post-response'].map((label, k) => (
          <Button key={label} size="small" variant={i === k ? 'contained' : 'text'} onClick={() => updateTab(tab.id, { scriptsTabIndex: k })}>
            {label}
          </Button>
        ))}
      </Box>
      <Box sx={{ flex: 1, minHeight: 180, display: 'flex', border: '1px solid var(--color-border)' }}>
        {i === 0 ? (
          <CodeEditor key="pre" value={tab.preRequestScript} language="javascript" options={{ readOnly }} onChange={(v) => updateTab(tab.id, { preRequestScript: v })} minHeight={170} ariaLabel="Pre-request script" />
        ) : (
          <CodeEditor key="post" value={tab.postResponseScript} language="javascript" options={{ readOnly }} onChange={(v) => updateTab(tab.id, { postResponseScript: v })} minHeight={170} ariaLabel="Post-response script" />
        )}
      </Box>
    </Box>
  );
}
