import { Box, Checkbox, IconButton, InputBase, MenuItem, Select, Typography } from '@mui/material';
import { Trash2 } from 'lucide-react';
import { newKeyValueRow, withTrailingEmptyRow, type KeyValueRow } from '@/components/keyValue/rows';

// A table of named values: enabled box, key, value, and for form bodies the
// part type. It always ends with one empty row to type into.

const cell = {
  flex: 1,
  px: 1,
  fontSize: 'var(--text-sm)',
  borderLeft: '1px solid var(--color-border)',
  '& input': { py: 0.5 },
};

export function KeyValueTable(props: {
  title: string;
  rows: KeyValueRow[];
  onChange: (rows: KeyValueRow[]) => void;
  readOnly?: boolean;
  withType?: boolean;
  lockedKeys?: (row: KeyValueRow) => boolean;
  onPickFile?: (row: KeyValueRow) => void;
}) {
  const rows = props.readOnly ? props.rows : withTrailingEmptyRow(props.rows.length ? props.rows : [newKeyValueRow()]);
  const change = (id: string, patch: Partial<KeyValueRow>) => props.onChange(withTrailingEmptyRow(rows.map((r) => (r.id === id ? { ...r, ...patch } : r))));
  const remove = (id: string) => props.onChange(withTrailingEmptyRow(rows.filter((r) => r.id !== id)));
  const last = rows[rows.length - 1];
  return (
    <Box sx={{ border: '1px solid var(--color-border)', borderRadius: 1, overflow: 'hidden' }} role="table" aria-label={props.title}>
      <Box sx={{ display: 'flex', alignItems: 'center', backgroundColor: 'var(--color-hover)', fontSize: 11, color: 'text.secondary', fontWeight: 600 }}>
        <Box sx={{ px: 1.5, py: 0.5, letterSpacing: 0.5 }}>{props.title}</Box>
      </Box>
      {rows.map((r) => {
        const locked = props.lockedKeys?.(r) ?? false;
        const isLast = r === last && !props.readOnly;
        return (
          <Box key={r.id} role="row" sx={{ display: 'flex', alignItems: 'center', borderTop: '1px solid var(--color-border)' }}>
            <Box sx={{ width: 40, display: 'flex', justifyContent: 'center' }}>
              {!isLast && (
                <Checkbox
                  size="small"
                  checked={r.enabled !== false}
                  disabled={props.readOnly}
                  onChange={(e) => change(r.id, { enabled: e.target.checked })}
                  slotProps={{ input: { 'aria-label': `Enable ${r.key || 'row'}` } }}
                  sx={{ p: 0.25 }}
                />
              )}
            </Box>
            <InputBase
              sx={cell}
              value={r.key}
              placeholder="Key"
              readOnly={props.readOnly || locked}
              onChange={(e) => change(r.id, { key: e.target.value })}
              inputProps={{ 'aria-label': `${props.title} key` }}
            />
            {props.withType && (
              <Select
                size="small"
                variant="standard"
                disableUnderline
                value={r.type ?? 'text'}
                disabled={props.readOnly}
                onChange={(e) => change(r.id, { type: e.target.value as 'text' | 'file' })}
                sx={{ width: 80, px: 1, fontSize: 'var(--text-sm)', borderLeft: '1px solid var(--color-border)' }}
                inputProps={{ 'aria-label': 'Part type' }}
              >
                <MenuItem value="text">Text</MenuItem>
                <MenuItem value="file">File</MenuItem>
              </Select>
            )}
            {r.type === 'file' ? (
              <Box sx={{ ...cell, display: 'flex', alignItems: 'center', gap: 1, py: 0.5 }}>
                <Typography component="span" sx={{ fontSize: 'var(--text-sm)', flex: 1 }} noWrap>
                  {r.value || '—'}
                </Typography>
                <Box
                  component="button"
                  type="button"
                  onClick={() => props.onPickFile?.(r)}
                  disabled={props.readOnly}
                  sx={{ fontSize: 12, border: '1px solid var(--color-border)', borderRadius: 1, background: 'transparent', color: 'inherit', cursor: 'pointer' }}
                >
                  Select file
                </Box>
              </Box>
            ) : (
              <InputBase
                sx={cell}
                value={r.value}
                placeholder="Value"
                readOnly={props.readOnly || locked}
                onChange={(e) => change(r.id, { value: e.target.value })}
                inputProps={{ 'aria-label': `${props.title} value` }}
              />
            )}
            <Box sx={{ width: 36, display: 'flex', justifyContent: 'center' }}>
              {!isLast && !locked && !props.readOnly && (
                <IconButton size="small" aria-label={`Delete ${r.key || 'row'}`} onClick={() => remove(r.id)}>
                  <Trash2 size={14} />
                </IconButton>
              )}
            </Box>
          </Box>
        );
      })}
    </Box>
  );
}
