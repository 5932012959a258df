import { memo, useCallback, useRef } from 'react';
import { Box, Checkbox, IconButton, InputBase, MenuItem, Select, Typography } from '@mui/material';
import { Trash2 } from 'lucide-react';
import { newKeyValueRow, withTrailingEmptyRow, type KeyValueRow } from '@/components/keyValue/rows';
import { VariableInput } from '@/components/variables/VariableInput';

// A table of named values: enabled box, key, value, and for form bodies the
// part type. It always ends with one empty row to type into. Values are
// variable-aware: references are coloured, "{{" offers names, and hovering a
// reference peeks at its value.

const cell = {
  flex: 1,
  px: 1,
  fontSize: 'var(--text-sm)',
  borderLeft: '1px solid var(--color-border)',
  '& input': { py: 0.5 },
};

type Patch = (id: string, patch: Partial<KeyValueRow>) => void;

// Drawn again only when its rows or its settings change: its callbacks are
// expected to be stable (see the request editor's panels).
export const KeyValueTable = memo(function KeyValueTable(props: {
  title: string;
  rows: KeyValueRow[];
  onChange: (rows: KeyValueRow[]) => void;
  readOnly?: boolean;
  withType?: boolean;
  lockedKeys?: (row: KeyValueRow) => boolean;
  onPickFile?: (row: KeyValueRow) => void;
}) {
  const rows = props.readOnly ? props.rows : withTrailingEmptyRow(props.rows.length ? props.rows : [newKeyValueRow()]);
  // The rows' callbacks stay the same from one drawing to the next, so a row
  // whose own data did not change does not draw again (a key typed in the URL
  // field redraws the table, not its rows).
  const latest = useRef({ rows, props });
  latest.current = { rows, props };
  const change = useCallback<Patch>((id, patch) => {
    const { rows: now, props: p } = latest.current;
    p.onChange(withTrailingEmptyRow(now.map((r) => (r.id === id ? { ...r, ...patch } : r))));
  }, []);
  const remove = useCallback((id: string) => {
    const { rows: now, props: p } = latest.current;
    p.onChange(withTrailingEmptyRow(now.filter((r) => r.id !== id)));
  }, []);
  const pick = useCallback((row: KeyValueRow) => latest.current.props.onPickFile?.(row), []);
  const last = rows[rows.length - 1];
  return (
    <Box sx={{ border: '1px solid var(--color-border)', borderRadius: 1, overflow: 'hidden' }} role="table" aria-label={props.title}>
      <Box sx={{ display: 'flex', alignItems: 'center', backgroundColor: 'var(--color-hover)', fontSize: 11, color: 'text.secondary', fontWeight: 600 }}>
        <Box sx={{ px: 1.5, py: 0.5, letterSpacing: 0.5 }}>{props.title}</Box>
      </Box>
      {rows.map((r) => (
        <Row
          key={r.id}
          row={r}
          title={props.title}
          isLast={r === last && !props.readOnly}
          locked={props.lockedKeys?.(r) ?? false}
          readOnly={!!props.readOnly}
          withType={!!props.withType}
          change={change}
          remove={remove}
          pick={pick}
        />
      ))}
    </Box>
  );
});

const Row = memo(function Row(props: {
  row: KeyValueRow;
  title: string;
  isLast: boolean;
  locked: boolean;
  readOnly: boolean;
  withType: boolean;
  change: Patch;
  remove: (id: string) => void;
  pick: (row: KeyValueRow) => void;
}) {
  const { row: r, title, isLast, locked, readOnly, change } = props;
  return (
    <Box role="row" sx={{ display: 'flex', alignItems: 'center', borderTop: '1px solid var(--color-border)' }}>
      <Box sx={{ width: 40, display: 'flex', justifyContent: 'center' }}>
        {!isLast && (
          <Checkbox
            size="small"
            checked={r.enabled !== false}
            disabled={readOnly}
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
        readOnly={readOnly || locked}
        onChange={(e) => change(r.id, { key: e.target.value })}
        inputProps={{ 'aria-label': `${title} key` }}
      />
      {props.withType && (
        <Select
          size="small"
          variant="standard"
          disableUnderline
          value={r.type ?? 'text'}
          disabled={readOnly}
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
            onClick={() => props.pick(r)}
            disabled={readOnly}
            sx={{ fontSize: 12, border: '1px solid var(--color-border)', borderRadius: 1, background: 'transparent', color: 'inherit', cursor: 'pointer' }}
          >
            Select file
          </Box>
        </Box>
      ) : (
        <Box sx={{ flex: 1, minWidth: 0, display: 'flex', borderLeft: '1px solid var(--color-border)' }}>
          <VariableInput
            value={r.value}
            placeholder="Value"
            readOnly={readOnly || locked}
            onChange={(e) => change(r.id, { value: e.target.value })}
            size="small"
            fullWidth
            enableVariableSuggestions
            enableVariablePeek
            ariaLabel={`${title} value`}
          />
        </Box>
      )}
      <Box sx={{ width: 36, display: 'flex', justifyContent: 'center' }}>
        {!isLast && !locked && !readOnly && (
          <IconButton size="small" aria-label={`Delete ${r.key || 'row'}`} onClick={() => props.remove(r.id)}>
            <Trash2 size={14} />
          </IconButton>
        )}
      </Box>
    </Box>
  );
});
