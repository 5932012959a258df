import { useState } from 'react';
import { Box, Checkbox, FormControlLabel, IconButton, MenuItem, TextField } from '@mui/material';
import { KeyValueTable } from '@/components/keyValue/KeyValueTable';
import { newKeyValueRow, withTrailingEmptyRow, type KeyValueRow } from '@/components/keyValue/rows';
import { Trash2 } from 'lucide-react';

// The small form controls of the plan editor. A number box stores the number
// typed, or 0 when it holds none; durations are boxes of milliseconds.

export const numberOf = (text: string) => {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) ? 0 : n;
};

export function Text(props: { label: string; value: unknown; onChange: (v: string) => void; hint?: string; wide?: boolean; multiline?: boolean; mono?: boolean; type?: string }) {
  return (
    <TextField
      label={props.label}
      size="small"
      value={typeof props.value === 'string' ? props.value : ''}
      placeholder={props.hint}
      type={props.type}
      multiline={props.multiline}
      minRows={props.multiline ? 3 : undefined}
      sx={{ flex: props.wide ? '1 1 100%' : '1 1 160px', minWidth: 140 }}
      slotProps={props.mono ? { input: { sx: { fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)' } } } : undefined}
      onChange={(e) => props.onChange(e.target.value)}
    />
  );
}

export function Num(props: { label: string; value: unknown; onChange: (v: number) => void; hint?: string }) {
  return (
    <TextField
      label={props.label}
      size="small"
      value={typeof props.value === 'number' ? String(props.value) : ''}
      placeholder={props.hint}
      sx={{ flex: '1 1 120px', minWidth: 110 }}
      onChange={(e) => props.onChange(numberOf(e.target.value))}
    />
  );
}

export function Choice(props: { label: string; value: unknown; options: readonly string[]; labels?: Record<string, string>; onChange: (v: string) => void }) {
  return (
    <TextField select label={props.label} size="small" value={typeof props.value === 'string' ? props.value : ''} sx={{ flex: '0 1 160px', minWidth: 120 }} onChange={(e) => props.onChange(e.target.value)}>
      {props.options.map((o) => (
        <MenuItem key={o} value={o}>
          {props.labels?.[o] ?? o}
        </MenuItem>
      ))}
    </TextField>
  );
}

export function Flag(props: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return <FormControlLabel control={<Checkbox size="small" checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />} label={props.label} />;
}

export function Remove({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <IconButton size="small" aria-label={label} onClick={onClick}>
      <Trash2 size={14} />
    </IconButton>
  );
}

export const Row = ({ children }: { children: React.ReactNode }) => <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap', alignItems: 'center' }}>{children}</Box>;

/**
 * Name-value pairs in the shared key-value table: each pair an enabled row.
 * The pairs are the rows that are enabled and not blank, in order, so a row
 * switched off leaves the plan. The rows live here while the piece is shown.
 */
export function Pairs(props: { label: string; pairs: { name: string; value: string }[] | undefined; onChange: (p: { name: string; value: string }[]) => void }) {
  const [rows, setRows] = useState<KeyValueRow[]>(() => withTrailingEmptyRow((props.pairs ?? []).map((p) => newKeyValueRow({ key: p.name, value: p.value }))));
  const change = (next: KeyValueRow[]) => {
    setRows(withTrailingEmptyRow(next));
    props.onChange(next.filter((r) => r.enabled && (r.key.trim() !== '' || r.value.trim() !== '')).map((r) => ({ name: r.key, value: r.value })));
  };
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.5 }}>
      <Box sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>{props.label}</Box>
      <KeyValueTable rows={rows} onRowsChange={change} ariaLabel={props.label} />
    </Box>
  );
}
