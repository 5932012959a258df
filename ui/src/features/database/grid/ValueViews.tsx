// The value viewer (a dialog over one cell), the value side panel and the
// large cell editor of the result grid.
import { useEffect, useState } from 'react';
import { Box, Button, IconButton, Typography } from '@mui/material';
import { X } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { CodeEditor } from '@/components/codeEditor';
import { writeText } from '@/platform/clipboard';
import { showNotification } from '@/stores/useNotificationStore';
import { detailText, displayTypeName, isBinary, isCutText, type CellValue } from '../formats/cellText';
import { hexDump } from './gridModel';

const isJsonColumn = (typeName: string, v: CellValue) => typeName === 'json' || typeName === 'jsonb' || Array.isArray(v);

export function ValueViewer({ value, typeName, onClose }: { value: CellValue; typeName: string; onClose: () => void }) {
  const binary = isBinary(value) ? value : null;
  const shown = binary ? hexDump(binary.$b) : detailText(value, typeName);
  const copy = async () => {
    try {
      await writeText(binary ? `\\x${binary.$b}` : shown);
      showNotification('Copied value to clipboard', 'success');
    } catch {
      showNotification('Failed to copy value', 'error');
    }
  };
  let note: string | null = null;
  if (binary && binary.$b.length / 2 < binary.len) note = `Showing the first ${binary.$b.length / 2} of ${binary.len} bytes.`;
  if (isCutText(value)) note = `Value truncated (${value.len} bytes).`;
  return (
    <AppDialog
      open
      onClose={onClose}
      title="Value"
      width="md"
      footer={
        <>
          <Button onClick={copy}>{binary ? 'Copy as hex' : 'Copy'}</Button>
          <Button variant="contained" onClick={onClose}>
            Close
          </Button>
        </>
      }
    >
      {note && <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)', mb: 1 }}>{note}</Typography>}
      <Box sx={{ height: 460, display: 'flex', flexDirection: 'column' }} data-testid="db-value-viewer">
        {value === null || value === undefined ? (
          <Typography sx={{ fontFamily: 'var(--font-mono)', fontStyle: 'italic', color: 'var(--color-text-muted)' }}>NULL</Typography>
        ) : binary ? (
          <Box component="pre" sx={{ m: 0, overflow: 'auto', flex: 1, fontFamily: 'var(--font-mono)', fontSize: 'var(--text-sm)' }}>
            {shown}
          </Box>
        ) : (
          <CodeEditor value={shown} language={isJsonColumn(typeName, value) ? 'json' : 'text'} options={{ readOnly: true }} minHeight={440} ariaLabel="Value" />
        )}
      </Box>
    </AppDialog>
  );
}

export const PANEL_MIN = 200;
export const PANEL_MAX = 640;
export const PANEL_START = 320;

export function ValuePanel(props: {
  width: number;
  onResize: (width: number) => void;
  columnName: string | null;
  typeName: string;
  value: CellValue;
  hasCell: boolean;
  editable: boolean;
  editStart: string;
  onCommit: (text: string) => void;
  onClose: () => void;
}) {
  const { value, typeName } = props;
  const [draft, setDraft] = useState(props.editStart);
  useEffect(() => setDraft(props.editStart), [props.editStart]);
  const startDrag = (e: React.PointerEvent) => {
    const x0 = e.clientX;
    const w0 = props.width;
    const move = (ev: PointerEvent) => props.onResize(Math.min(PANEL_MAX, Math.max(PANEL_MIN, w0 - (ev.clientX - x0))));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  let body;
  if (!props.hasCell) body = <Typography sx={{ p: 1.5, fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)' }}>Select a cell to see its value here.</Typography>;
  else if (isBinary(value)) body = <Box sx={{ p: 1.5, fontFamily: 'var(--font-mono)', fontSize: 'var(--text-sm)', wordBreak: 'break-all' }}>{`\\x${value.$b}`}</Box>;
  else if ((value === null || value === undefined) && !props.editable)
    body = <Typography sx={{ p: 1.5, fontFamily: 'var(--font-mono)', fontStyle: 'italic', color: 'var(--color-text-muted)' }}>NULL</Typography>;
  else
    body = (
      <Box sx={{ flex: 1, minHeight: 0 }} onBlur={() => props.editable && draft !== props.editStart && props.onCommit(draft)}>
        <CodeEditor
          key={`${props.columnName}:${props.editStart}`}
          value={props.editable ? props.editStart : detailText(value, typeName)}
          onChange={props.editable ? setDraft : undefined}
          language={isJsonColumn(typeName, value) ? 'json' : 'text'}
          options={{ readOnly: !props.editable, lineNumbers: 'off' }}
          minHeight={200}
          ariaLabel="Cell value"
        />
      </Box>
    );
  return (
    <Box sx={{ width: props.width, flexShrink: 0, position: 'relative', display: 'flex', flexDirection: 'column', borderLeft: '1px solid var(--color-border)' }} data-testid="db-value-panel">
      <Box onPointerDown={startDrag} sx={{ position: 'absolute', left: -3, top: 0, bottom: 0, width: 6, cursor: 'col-resize', zIndex: 1 }} />
      <Box sx={{ display: 'flex', alignItems: 'center', px: 1.5, py: 0.5, borderBottom: '1px solid var(--color-border)' }}>
        <Typography sx={{ flex: 1, fontSize: 'var(--text-sm)', fontWeight: 600 }} noWrap>
          {props.columnName ?? 'Value'}
        </Typography>
        <IconButton size="small" aria-label="Close value panel" onClick={props.onClose}>
          <X size={14} />
        </IconButton>
      </Box>
      {body}
    </Box>
  );
}

export function LargeCellEditor(props: { columnName: string; typeName: string; start: string; onSave: (text: string | null) => void; onCancel: () => void }) {
  const [text, setText] = useState(props.start);
  const json = props.typeName === 'json' || props.typeName === 'jsonb';
  let invalid = false;
  if (json && text.trim() !== '') {
    try {
      JSON.parse(text);
    } catch {
      invalid = true;
    }
  }
  return (
    <AppDialog
      open
      onClose={props.onCancel}
      title={`Edit ${props.columnName} (${displayTypeName(props.typeName)})`}
      width="md"
      footer={
        <>
          <Button onClick={props.onCancel}>Cancel</Button>
          <Button variant="contained" disabled={invalid} onClick={() => props.onSave(text === '' ? null : text)}>
            Save
          </Button>
        </>
      }
    >
      <Box sx={{ height: 360, display: 'flex', flexDirection: 'column' }}>
        {json ? (
          <CodeEditor value={props.start} onChange={setText} language="json" minHeight={340} ariaLabel={`Edit ${props.columnName}`} />
        ) : (
          <Box
            component="textarea"
            value={text}
            onChange={(e: React.ChangeEvent<HTMLTextAreaElement>) => setText(e.target.value)}
            aria-label={`Edit ${props.columnName}`}
            sx={{ flex: 1, resize: 'none', fontFamily: 'var(--font-mono)', fontSize: 'var(--text-sm)', p: 1, bgcolor: 'var(--color-input-bg)', color: 'var(--color-text-primary)', border: '1px solid var(--color-control-border)', borderRadius: 'var(--radius-sm)' }}
          />
        )}
      </Box>
      {invalid && <Typography sx={{ mt: 1, fontSize: 'var(--text-sm)', color: 'var(--color-status-error)' }}>Invalid JSON.</Typography>}
    </AppDialog>
  );
}
