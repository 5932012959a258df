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
  const pick = useCallback((id: string) => {
    const row = latest.current.rows.find((r) => r.id === id);
    if (row) latest.current.props.onPickFile?.(row);
  }, []);
  const last = rows[rows.length - 1];
  return (
    <div style={tableStyle} role="table" aria-label={props.title}>
      <TableTitle title={props.title} />
      {rows.map((r) => {
        const isLast = r === last && !props.readOnly;
        const locked = props.lockedKeys?.(r) ?? false;
        const readOnly = !!props.readOnly;
        // The row's parts take plain values: a key typed into a value draws that value's cell alone.
        return (
          <div key={r.id} role="row" style={rowStyle}>
            <RowHead id={r.id} name={r.key} enabled={r.enabled !== false} type={r.type} title={props.title} isLast={isLast} locked={locked} readOnly={readOnly} withType={!!props.withType} change={change} />
            <ValueCell id={r.id} value={r.value} type={r.type} title={props.title} readOnly={readOnly || locked} change={change} pick={pick} />
            <RowTail id={r.id} name={r.key} removable={!isLast && !locked && !readOnly} remove={remove} />
          </div>
        );
      })}
    </div>
  );
});

// The table draws again on every key typed into one of its rows: its own box
// is a plain one (a styled box works its styles out again each time), and its
// title draws once.
const tableStyle = { border: '1px solid var(--color-border)', borderRadius: 6, overflow: 'hidden' } as const;
const TableTitle = memo(function TableTitle({ title }: { title: string }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', backgroundColor: 'var(--color-hover)', fontSize: 11, color: 'text.secondary', fontWeight: 600 }}>
      <Box sx={{ px: 1.5, py: 0.5, letterSpacing: 0.5 }}>{title}</Box>
    </Box>
  );
});

const rowStyle = { display: 'flex', alignItems: 'center', borderTop: '1px solid var(--color-border)' } as const;
const boxCell = { width: 40, display: 'flex', justifyContent: 'center' } as const;
const tailCell = { width: 36, display: 'flex', justifyContent: 'center' } as const;
const typeSx = { width: 80, px: 1, fontSize: 'var(--text-sm)', borderLeft: '1px solid var(--color-border)' } as const;
// A plain box's style: the value's cell draws on every key typed into it.
const valueBox = { flex: 1, minWidth: 0, display: 'flex', borderLeft: '1px solid var(--color-border)' } as const;
const fileBox = { ...cell, display: 'flex', alignItems: 'center', gap: 1, py: 0.5 } as const;
const fileName = { fontSize: 'var(--text-sm)', flex: 1 } as const;
const fileButton = { fontSize: 12, border: '1px solid var(--color-border)', borderRadius: 1, background: 'transparent', color: 'inherit', cursor: 'pointer' } as const;
const checkSx = { p: 0.25 } as const;

type PartType = KeyValueRow['type'];

/** The enabled box, the key and, for form bodies, the part type. */
const RowHead = memo(function RowHead(props: {
  id: string;
  name: string;
  enabled: boolean;
  type: PartType;
  title: string;
  isLast: boolean;
  locked: boolean;
  readOnly: boolean;
  withType: boolean;
  change: Patch;
}) {
  const { id, name, title, readOnly, change } = props;
  return (
    <>
      <div style={boxCell}>
        {!props.isLast && (
          <Checkbox
            size="small"
            checked={props.enabled}
            disabled={readOnly}
            onChange={(e) => change(id, { enabled: e.target.checked })}
            slotProps={{ input: { 'aria-label': `Enable ${name || 'row'}` } }}
            sx={checkSx}
          />
        )}
      </div>
      <InputBase sx={cell} value={name} placeholder="Key" readOnly={readOnly || props.locked} onChange={(e) => change(id, { key: e.target.value })} inputProps={{ 'aria-label': `${title} key` }} />
      {props.withType && (
        <Select
          size="small"
          variant="standard"
          disableUnderline
          value={props.type ?? 'text'}
          disabled={readOnly}
          onChange={(e) => change(id, { type: e.target.value as 'text' | 'file' })}
          sx={typeSx}
          inputProps={{ 'aria-label': 'Part type' }}
        >
          <MenuItem value="text">Text</MenuItem>
          <MenuItem value="file">File</MenuItem>
        </Select>
      )}
    </>
  );
});

/** The value with its variables, or for a file part the file's name and the button to choose it. */
const ValueCell = memo(function ValueCell(props: { id: string; value: string; type: PartType; title: string; readOnly: boolean; change: Patch; pick: (id: string) => void }) {
  const { id, change } = props;
  if (props.type === 'file')
    return (
      <Box sx={fileBox}>
        <Typography component="span" sx={fileName} noWrap>
          {props.value || '—'}
        </Typography>
        <Box component="button" type="button" onClick={() => props.pick(id)} disabled={props.readOnly} sx={fileButton}>
          Select file
        </Box>
      </Box>
    );
  return (
    <div style={valueBox}>
      <VariableInput
        value={props.value}
        placeholder="Value"
        readOnly={props.readOnly}
        onChange={(e) => change(id, { value: e.target.value })}
        size="small"
        fullWidth
        enableVariableSuggestions
        enableVariablePeek
        ariaLabel={`${props.title} value`}
      />
    </div>
  );
});

const RowTail = memo(function RowTail({ id, name, removable, remove }: { id: string; name: string; removable: boolean; remove: (id: string) => void }) {
  return (
    <div style={tailCell}>
      {removable && (
        <IconButton size="small" aria-label={`Delete ${name || 'row'}`} onClick={() => remove(id)}>
          <Trash2 size={14} />
        </IconButton>
      )}
    </div>
  );
});
