import { Box, Button, IconButton, MenuItem, TextField, Typography } from '@mui/material';
import { Plus, Trash2 } from 'lucide-react';
import type { ExtraParam } from '../model/types';

// The rows of one list of extra request parameters. Every change hands the
// whole new list to the host.

const TARGETS: [string, string][] = [
  ['url', 'URL'],
  ['body', 'Body'],
  ['header', 'Header'],
];

export function ExtraParamsEditor(props: { label: string; rows: ExtraParam[]; onChange: (rows: ExtraParam[]) => void }) {
  const { rows, onChange } = props;
  const change = (i: number, patch: Partial<ExtraParam>) => onChange(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  return (
    <Box role="group" aria-label={props.label} sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Typography sx={{ fontSize: 'var(--text-xs)', fontWeight: 600, letterSpacing: '0.04em', color: 'var(--color-text-muted)' }}>{props.label}</Typography>
      {rows.map((r, i) => (
        <Box key={i} sx={{ display: 'grid', gridTemplateColumns: '1fr 1fr 96px 32px', gap: 1, alignItems: 'center', opacity: r.enabled === false ? 0.55 : 1 }}>
          <TextField size="small" placeholder="Key" value={r.key} onChange={(e) => change(i, { key: e.target.value })} slotProps={{ htmlInput: { 'aria-label': 'Key' } }} />
          <TextField size="small" placeholder="Value" value={r.value} onChange={(e) => change(i, { value: e.target.value })} slotProps={{ htmlInput: { 'aria-label': 'Value' } }} />
          <TextField select size="small" value={TARGETS.some(([v]) => v === r.sendIn) ? r.sendIn : ''} onChange={(e) => change(i, { sendIn: e.target.value })} slotProps={{ htmlInput: { 'aria-label': 'Send in' } }}>
            {TARGETS.map(([v, l]) => (
              <MenuItem key={v} value={v}>
                {l}
              </MenuItem>
            ))}
          </TextField>
          <IconButton size="small" aria-label="Remove param" onClick={() => onChange(rows.filter((_r, j) => j !== i))}>
            <Trash2 size={14} />
          </IconButton>
        </Box>
      ))}
      <Box>
        <Button size="small" startIcon={<Plus size={14} />} onClick={() => onChange([...rows, { key: '', value: '', sendIn: 'url', enabled: true }])}>
          Add param
        </Button>
      </Box>
    </Box>
  );
}
