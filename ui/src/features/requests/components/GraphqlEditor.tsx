import { Box, Button, CircularProgress, IconButton, Typography } from '@mui/material';
import { X } from 'lucide-react';
import { CodeEditor } from '@/components/codeEditor';
import { VariableCodeEditor } from '@/components/variables/useEditorVariables';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { formatAuto } from '../model/format';
import { sendTab, useTabSending } from '../sendService';
import { introspectTab, setSchemaPanelOpen, useSchemaPanel } from '../graphqlSchema';
import { Section, SplitRequestView, type EditorProps } from './RequestPanel';
import { KeyValueTable } from './KeyValueTable';
import { SettingsTab } from './SettingsTab';
import { SubTabs } from '@/components/SubTabs';
import { KindUrlBar, Note, indexedTabs } from './KindFrame';

// The editor of a GraphQL tab: query with the schema beside it, variables,
// headers, docs and settings.

export const QUERY_TEMPLATE = '# Write your GraphQL query here\nquery {\n  \n}\n';
export const VARIABLES_TEMPLATE = '{\n  \n}';

export function GraphqlPanel({ tab, updateTab }: TabPanelProps) {
  return <SplitRequestView tab={tab} editor={<GraphqlEditor tab={tab} updateTab={updateTab} readOnly={false} />} />;
}

function GraphqlEditor({ tab, updateTab }: EditorProps) {
  const meta = tab.meta ?? {};
  const index = typeof meta.graphqlSubTabIndex === 'number' ? (meta.graphqlSubTabIndex as number) : 0;
  const setMeta = (patch: Record<string, unknown>) => updateTab(tab.id, { meta: { ...tab.meta, ...patch } });
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <KindUrlBar tab={tab} updateTab={updateTab} />
      <SubTabs aria-label="GraphQL editor" scrollButtons={false} tabs={indexedTabs(['Query', 'Variables', 'Headers', 'Docs', 'Settings'])} value={index} onChange={(i) => setMeta({ graphqlSubTabIndex: i })} />
      <Box sx={{ flex: 1, minHeight: 0, overflow: 'auto', display: 'flex', flexDirection: 'column' }}>
        {index === 0 && <QueryTab tab={tab} updateTab={updateTab} readOnly={false} />}
        {index === 1 && (
          <Box sx={{ p: 1.5, flex: 1, display: 'flex', flexDirection: 'column', gap: 1 }}>
            <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>GraphQL Variables (JSON)</Typography>
            <Box sx={{ flex: 1, minHeight: 140, display: 'flex', border: '1px solid var(--color-border)' }}>
              <VariableCodeEditor
                collectionId={tab.collectionId ?? null}
                value={typeof meta.graphqlVariables === 'string' ? (meta.graphqlVariables as string) : VARIABLES_TEMPLATE}
                language="json"
                onChange={(v) => setMeta({ graphqlVariables: v })}
                minHeight={130}
                ariaLabel="GraphQL variables"
              />
            </Box>
          </Box>
        )}
        {index === 2 && (
          <Box sx={{ p: 1.5 }}>
            <Section title="Request Headers">
              <KeyValueTable title="HEADERS" rows={tab.headers.filter((r) => !r.isDefault)} onChange={(rows) => updateTab(tab.id, { headers: [...tab.headers.filter((r) => r.isDefault), ...rows] })} />
            </Section>
          </Box>
        )}
        {index === 3 && <Note>Document your GraphQL operations, schema notes, and endpoints here.</Note>}
        {index === 4 && <SettingsTab tab={tab} updateTab={updateTab} readOnly={false} />}
      </Box>
    </Box>
  );
}

function QueryTab({ tab, updateTab }: EditorProps) {
  const meta = tab.meta ?? {};
  const sending = useTabSending(tab.id);
  const panelOpen = useSchemaPanel((s) => s.open[tab.id] === true);
  const schema = typeof meta.graphqlSchema === 'string' ? (meta.graphqlSchema as string) : '';
  const loading = meta.graphqlSchemaLoading === true;
  const query = typeof meta.graphqlQuery === 'string' ? (meta.graphqlQuery as string) : QUERY_TEMPLATE;
  const blankUrl = tab.url.trim() === '';
  return (
    <Box sx={{ p: 1.5, flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
        <Button size="small" variant="outlined" disabled={blankUrl || loading} onClick={() => void introspectTab(tab.id)} startIcon={loading ? <CircularProgress size={12} /> : undefined}>
          Introspect schema
        </Button>
        <Button size="small" onClick={() => setSchemaPanelOpen(tab.id, !panelOpen)}>
          Toggle schema panel
        </Button>
        <Button size="small" onClick={() => updateTab(tab.id, { meta: { ...tab.meta, graphqlQuery: formatAuto(query) } })}>
          Beautify
        </Button>
        <Box sx={{ flex: 1 }} />
        <Button size="small" variant="contained" disabled={sending || blankUrl} onClick={() => void sendTab(tab)}>
          Send
        </Button>
      </Box>
      <Box sx={{ flex: 1, minHeight: 160, display: 'flex', gap: 1 }}>
        <Box sx={{ flex: 1, minWidth: 0, display: 'flex', border: '1px solid var(--color-border)' }}>
          <VariableCodeEditor
            collectionId={tab.collectionId ?? null}
            value={query}
            language="graphql"
            onChange={(v) => updateTab(tab.id, { meta: { ...tab.meta, graphqlQuery: v } })}
            options={{ lineNumbers: 'on', wordWrap: 'on' }}
            minHeight={150}
            ariaLabel="GraphQL query"
          />
        </Box>
        {panelOpen && schema !== '' && (
          <Box sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', border: '1px solid var(--color-border)' }} role="region" aria-label="Schema">
            <Box sx={{ display: 'flex', alignItems: 'center', px: 1, borderBottom: '1px solid var(--color-border)' }}>
              <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600, flex: 1 }}>Schema</Typography>
              <IconButton size="small" aria-label="Close schema" onClick={() => setSchemaPanelOpen(tab.id, false)}>
                <X size={14} />
              </IconButton>
            </Box>
            <Box sx={{ flex: 1, display: 'flex' }} data-testid="graphql-schema">
              <CodeEditor value={schema} language="json" options={{ readOnly: true }} minHeight={130} ariaLabel="Schema text" />
            </Box>
          </Box>
        )}
      </Box>
    </Box>
  );
}
