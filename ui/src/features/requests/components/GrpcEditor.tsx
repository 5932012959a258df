import { useRef } from 'react';
import { Box, Button, MenuItem, TextField, Typography } from '@mui/material';
import { Upload } from 'lucide-react';
import { CodeEditor } from '@/components/codeEditor';
import { VariableCodeEditor } from '@/components/variables/useEditorVariables';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { formatAuto } from '../model/format';
import { methodLabel, parseProto, type ProtoService } from '../model/proto';
import { sendTab, useTabSending } from '../sendService';
import { Section, SplitRequestView, type EditorProps } from './RequestPanel';
import { KeyValueTable } from './KeyValueTable';
import { SettingsTab } from './SettingsTab';
import { SubTabs } from '@/components/SubTabs';
import { KindUrlBar, Note, indexedTabs } from './KindFrame';

// The editor of a gRPC tab: the service and method from a .proto text, the
// JSON message, metadata, the proto itself, docs and settings.

export const MESSAGE_TEMPLATE = '{\n  \n}';

export function GrpcPanel({ tab, updateTab }: TabPanelProps) {
  return <SplitRequestView tab={tab} editor={<GrpcEditor tab={tab} updateTab={updateTab} readOnly={false} />} />;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function servicesOf(meta: Record<string, unknown>): ProtoService[] {
  return Array.isArray(meta.grpcServices) ? (meta.grpcServices as ProtoService[]) : parseProto(text(meta.grpcProtoContent));
}

function GrpcEditor({ tab, updateTab }: EditorProps) {
  const meta = tab.meta ?? {};
  const index = typeof meta.grpcSubTabIndex === 'number' ? (meta.grpcSubTabIndex as number) : 0;
  const setMeta = (patch: Record<string, unknown>) => updateTab(tab.id, { meta: { ...tab.meta, ...patch } });
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <KindUrlBar tab={tab} updateTab={updateTab} />
      <SubTabs aria-label="gRPC editor" scrollButtons={false} tabs={indexedTabs(['Service', 'Message', 'Metadata', 'Proto', 'Docs', 'Settings'])} value={index} onChange={(i) => setMeta({ grpcSubTabIndex: i })} />
      <Box sx={{ flex: 1, minHeight: 0, overflow: 'auto', display: 'flex', flexDirection: 'column' }}>
        {index === 0 && <ServiceTab tab={tab} updateTab={updateTab} readOnly={false} />}
        {index === 1 && <MessageTab tab={tab} updateTab={updateTab} readOnly={false} />}
        {index === 2 && (
          <Box sx={{ p: 1.5 }}>
            <Section title="gRPC Metadata (Headers)">
              <KeyValueTable title="METADATA" rows={tab.headers.filter((r) => !r.isDefault)} onChange={(rows) => updateTab(tab.id, { headers: [...tab.headers.filter((r) => r.isDefault), ...rows] })} />
            </Section>
          </Box>
        )}
        {index === 3 && (
          <Box sx={{ p: 1.5, flex: 1, display: 'flex' }}>
            <Box sx={{ flex: 1, minHeight: 160, display: 'flex', border: '1px solid var(--color-border)' }}>
              <CodeEditor
                value={text(meta.grpcProtoContent)}
                language="proto"
                onChange={(v) => {
                  const services = parseProto(v);
                  const patch: Record<string, unknown> = { grpcProtoContent: v, grpcServices: services };
                  if (!text(meta.grpcSelectedService)) {
                    patch.grpcSelectedService = services[0]?.name ?? '';
                    patch.grpcSelectedMethod = services[0]?.methods[0]?.name ?? '';
                  }
                  setMeta(patch);
                }}
                minHeight={150}
                ariaLabel="Proto definition"
              />
            </Box>
          </Box>
        )}
        {index === 4 && <Note>Document your gRPC services, message types, and endpoints here.</Note>}
        {index === 5 && <SettingsTab tab={tab} updateTab={updateTab} readOnly={false} />}
      </Box>
    </Box>
  );
}

function ServiceTab({ tab, updateTab }: EditorProps) {
  const meta = tab.meta ?? {};
  const picker = useRef<HTMLInputElement>(null);
  const services = servicesOf(meta);
  const chosen = services.find((s) => s.name === text(meta.grpcSelectedService));
  const method = chosen?.methods.find((m) => m.name === text(meta.grpcSelectedMethod));
  const setMeta = (patch: Record<string, unknown>) => updateTab(tab.id, { meta: { ...tab.meta, ...patch } });

  const onFile = async (file: File | undefined) => {
    if (!file) return;
    try {
      const content = await file.text();
      const parsed = parseProto(content);
      const next: Record<string, unknown> = {
        ...tab.meta,
        grpcProtoContent: content,
        grpcServices: parsed,
        grpcSelectedService: parsed[0]?.name ?? '',
        grpcSelectedMethod: parsed[0]?.methods[0]?.name ?? '',
      };
      delete next.grpcImportError;
      updateTab(tab.id, { meta: next });
    } catch (err) {
      setMeta({ grpcImportError: err instanceof Error ? err.message : String(err) });
    }
  };

  return (
    <Box sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <Box>
        <Button size="small" variant="outlined" startIcon={<Upload size={14} />} onClick={() => picker.current?.click()}>
          Import .proto
        </Button>
        <input
          ref={picker}
          type="file"
          accept=".proto"
          hidden
          aria-label="Proto files"
          onChange={(e) => {
            void onFile(e.target.files?.[0]);
            e.target.value = '';
          }}
        />
      </Box>
      {typeof meta.grpcImportError === 'string' && <Typography sx={{ fontSize: 'var(--text-sm)', color: 'error.main' }}>{meta.grpcImportError as string}</Typography>}
      {services.length > 0 ? (
        <>
          <TextField
            select
            size="small"
            label="Service"
            value={chosen ? chosen.name : ''}
            onChange={(e) => {
              const s = services.find((x) => x.name === e.target.value);
              setMeta({ grpcSelectedService: e.target.value, grpcSelectedMethod: s?.methods[0]?.name ?? '' });
            }}
            sx={{ width: 420 }}
          >
            {services.map((s) => (
              <MenuItem key={s.name} value={s.name}>
                {s.name}
              </MenuItem>
            ))}
          </TextField>
          <TextField select size="small" label="Method" value={method ? method.name : ''} onChange={(e) => setMeta({ grpcSelectedMethod: e.target.value })} sx={{ width: 420 }}>
            {(chosen?.methods ?? []).map((m) => (
              <MenuItem key={m.name} value={m.name}>
                {methodLabel(m)}
              </MenuItem>
            ))}
          </TextField>
          {method && (
            <Box sx={{ fontSize: 'var(--text-sm)', fontFamily: 'var(--font-mono)' }}>
              <div>Input: {method.inputType}</div>
              <div>Output: {method.outputType}</div>
            </Box>
          )}
        </>
      ) : (
        text(meta.grpcProtoContent) === '' && (
          <Typography sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>Import a .proto file or paste the definition in the Proto tab to get started.</Typography>
        )
      )}
    </Box>
  );
}

function MessageTab({ tab, updateTab }: EditorProps) {
  const meta = tab.meta ?? {};
  const sending = useTabSending(tab.id);
  const body = typeof meta.grpcRequestBody === 'string' ? (meta.grpcRequestBody as string) : MESSAGE_TEMPLATE;
  const noMethod = text(meta.grpcSelectedMethod) === '';
  return (
    <Box sx={{ p: 1.5, flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Box sx={{ display: 'flex', gap: 1 }}>
        <Button size="small" onClick={() => updateTab(tab.id, { meta: { ...tab.meta, grpcRequestBody: formatAuto(body) } })}>
          Beautify
        </Button>
        <Box sx={{ flex: 1 }} />
        <Button size="small" variant="contained" disabled={sending || tab.url.trim() === '' || noMethod} onClick={() => void sendTab(tab)}>
          Invoke
        </Button>
      </Box>
      <Box sx={{ flex: 1, minHeight: 150, display: 'flex', border: '1px solid var(--color-border)' }}>
        <VariableCodeEditor collectionId={tab.collectionId ?? null} value={body} language="json" onChange={(v) => updateTab(tab.id, { meta: { ...tab.meta, grpcRequestBody: v } })} minHeight={140} ariaLabel="gRPC message" />
      </Box>
    </Box>
  );
}
