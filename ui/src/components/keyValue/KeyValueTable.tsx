import type { CSSProperties } from 'react';
import { Box, Button, Checkbox, IconButton, InputBase, MenuItem, Select, Typography } from '@mui/material';
import { X } from 'lucide-react';
import { baseName, type KeyValueRow } from './rows';

// The table that edits every list of named values: query and path
// parameters, headers, form bodies, mock headers, variables. Callers pass
// their rows through `withTrailingEmptyRow` first, so there is always one
// empty row at the end to type into; an empty row that loses focus goes away.

import { loadVariableField, variableField } from './variableField';

export { registerVariableField, type VariableFieldProps } from './variableField';

// The variable input an area registered by a loader comes with the table's own code.
await loadVariableField();

export interface KeyValueTableProps {
  rows: KeyValueRow[];
  onRowsChange: (rows: KeyValueRow[]) => void;
  keyLabel?: string;
  valueLabel?: string;
  descriptionLabel?: string;
  showEnabled?: boolean;
  formDataMode?: boolean;
  onSelectFile?: (rowId: string) => Promise<string | null> | string | null;
  showColumnHeaders?: boolean;
  enableVariableSuggestions?: boolean;
  enableVariablePeek?: boolean;
  isKeyReadOnly?: (row: KeyValueRow) => boolean;
  isValueReadOnly?: (row: KeyValueRow) => boolean;
  isRowDeletable?: (row: KeyValueRow) => boolean;
  onRowBlur?: (row: KeyValueRow) => void;
  /** The table's accessible name. */
  ariaLabel?: string;
}

const isEmptyRow = (r: KeyValueRow) =>
  r.key.trim() === '' && r.value.trim() === '' && (r.description ?? '').trim() === '' && !(r.type === 'file' && r.filePath);

/**
 * The rows after the row `id` lost focus: an empty deletable row goes away
 * while the list keeps more than one row.
 */
export function rowsAfterBlur(rows: KeyValueRow[], id: string, deletable: (row: KeyValueRow) => boolean = () => true): KeyValueRow[] {
  const row = rows.find((r) => r.id === id);
  if (!row || rows.length <= 1 || !deletable(row) || !isEmptyRow(row)) return rows;
  return rows.filter((r) => r.id !== id);
}

const headerCell = {
  px: '8px',
  py: '6px',
  fontSize: '0.6875rem',
  fontWeight: 600,
  letterSpacing: '0.05em',
  color: 'var(--color-text-secondary)',
  backgroundColor: 'var(--color-hover)',
  textAlign: 'left' as const,
  border: '1px solid var(--color-border)',
};
const bodyCell = { p: 0, border: '1px solid var(--color-border)', height: 40, verticalAlign: 'middle' };
const inputStyle: CSSProperties = {
  width: '100%',
  padding: 8,
  border: 'none',
  outline: 'none',
  background: 'transparent',
  color: 'var(--color-text-primary)',
  fontFamily: 'var(--font-mono)',
  fontSize: '0.8125rem',
};
const descriptionStyle: CSSProperties = { ...inputStyle, fontFamily: 'inherit', fontStyle: 'italic' };

export function KeyValueTable({
  rows,
  onRowsChange,
  keyLabel = 'Key',
  valueLabel = 'Value',
  descriptionLabel = 'Description',
  showEnabled = true,
  formDataMode = false,
  onSelectFile,
  showColumnHeaders = true,
  enableVariableSuggestions = false,
  enableVariablePeek = enableVariableSuggestions,
  isKeyReadOnly,
  isValueReadOnly,
  isRowDeletable,
  onRowBlur,
  ariaLabel,
}: KeyValueTableProps) {
  const deletable = (r: KeyValueRow) => isRowDeletable?.(r) ?? true;
  const change = (id: string, patch: Partial<KeyValueRow>) => onRowsChange(rows.map((r) => (r.id === id ? { ...r, ...patch } : r)));
  const blur = (row: KeyValueRow) => {
    onRowBlur?.(row);
    const next = rowsAfterBlur(rows, row.id, deletable);
    if (next !== rows) onRowsChange(next);
  };
  const pickFile = async (row: KeyValueRow) => {
    const path = await onSelectFile?.(row.id);
    if (path) change(row.id, { filePath: path, value: baseName(path) });
  };

  const field = (row: KeyValueRow, which: 'key' | 'value', label: string, readOnly: boolean) => {
    if (readOnly)
      return (
        <Typography noWrap sx={{ px: 1, fontFamily: 'var(--font-mono)', fontSize: '0.8125rem', color: 'var(--color-text-secondary)' }}>
          {row[which]}
        </Typography>
      );
    const ariaName = `${label} ${which === 'key' ? 'name' : 'value'}`;
    const Field = variableField();
    if (enableVariableSuggestions && Field) {
      return (
        <Field
          value={row[which]}
          onChange={(v) => change(row.id, { [which]: v })}
          onBlur={() => blur(row)}
          placeholder={label}
          enableVariableSuggestions
          enableVariablePeek={enableVariablePeek}
          ariaLabel={ariaName}
          style={inputStyle}
        />
      );
    }
    return (
      <InputBase
        fullWidth
        value={row[which]}
        placeholder={label}
        onChange={(e) => change(row.id, { [which]: e.target.value })}
        onBlur={() => blur(row)}
        inputProps={{ 'aria-label': ariaName, style: inputStyle, spellCheck: false }}
      />
    );
  };

  return (
    <Box
      component="table"
      aria-label={ariaLabel}
      sx={{
        width: '100%',
        tableLayout: 'fixed',
        borderCollapse: 'collapse',
        borderRadius: 'var(--radius-sm)',
        borderStyle: 'hidden',
        boxShadow: '0 0 0 1px var(--color-border)',
        overflow: 'hidden',
        fontSize: 'var(--text-sm)',
      }}
    >
      <colgroup>
        {showEnabled && <col style={{ width: 40 }} />}
        <col />
        {formDataMode && <col style={{ width: 100 }} />}
        <col />
        <col />
        <col style={{ width: 40 }} />
      </colgroup>
      {showColumnHeaders && (
        <Box component="thead">
          <tr>
            {showEnabled && <Box component="th" sx={headerCell} aria-label="Enabled" />}
            <Box component="th" sx={headerCell}>
              KEY
            </Box>
            {formDataMode && (
              <Box component="th" sx={headerCell}>
                TYPE
              </Box>
            )}
            <Box component="th" sx={headerCell}>
              VALUE
            </Box>
            <Box component="th" sx={headerCell}>
              DESCRIPTION
            </Box>
            <Box component="th" sx={headerCell} aria-label="Actions" />
          </tr>
        </Box>
      )}
      <tbody>
        {rows.map((row) => {
          const isFile = formDataMode && row.type === 'file';
          return (
            <Box component="tr" key={row.id} sx={{ '&:hover': { backgroundColor: 'var(--color-hover)' } }}>
              {showEnabled && (
                <Box component="td" sx={{ ...bodyCell, textAlign: 'center' }}>
                  <Checkbox
                    size="small"
                    checked={row.enabled !== false}
                    onChange={(e) => change(row.id, { enabled: e.target.checked })}
                    slotProps={{ input: { 'aria-label': `Enable ${row.key || 'row'}` } }}
                    sx={{ p: 0.5 }}
                  />
                </Box>
              )}
              <Box component="td" sx={bodyCell}>
                {field(row, 'key', keyLabel, isKeyReadOnly?.(row) ?? false)}
              </Box>
              {formDataMode && (
                <Box component="td" sx={bodyCell}>
                  <Select
                    size="small"
                    variant="standard"
                    disableUnderline
                    fullWidth
                    value={row.type ?? 'text'}
                    onChange={(e) => change(row.id, { type: e.target.value as 'text' | 'file' })}
                    sx={{ px: 1, fontSize: '0.8125rem' }}
                    inputProps={{ 'aria-label': `Type of ${row.key || 'row'}` }}
                  >
                    <MenuItem value="text">Text</MenuItem>
                    <MenuItem value="file">File</MenuItem>
                  </Select>
                </Box>
              )}
              <Box component="td" sx={bodyCell}>
                {isFile ? (
                  <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1 }}>
                    <Button size="small" variant="outlined" onClick={() => void pickFile(row)} sx={{ flexShrink: 0, py: 0, minHeight: 24 }}>
                      Select file
                    </Button>
                    <Typography noWrap sx={{ fontSize: '0.8125rem', color: 'var(--color-text-secondary)' }}>
                      {row.value || (row.filePath ? baseName(row.filePath) : '—')}
                    </Typography>
                  </Box>
                ) : (
                  field(row, 'value', valueLabel, isValueReadOnly?.(row) ?? false)
                )}
              </Box>
              <Box component="td" sx={bodyCell}>
                <InputBase
                  fullWidth
                  value={row.description ?? ''}
                  placeholder={descriptionLabel}
                  onChange={(e) => change(row.id, { description: e.target.value })}
                  onBlur={() => blur(row)}
                  inputProps={{ 'aria-label': `${descriptionLabel} of ${row.key || 'row'}`, style: descriptionStyle }}
                />
              </Box>
              <Box component="td" sx={{ ...bodyCell, textAlign: 'center' }}>
                {deletable(row) && (
                  <IconButton size="small" aria-label="Remove row" onClick={() => onRowsChange(rows.filter((r) => r.id !== row.id))}>
                    <X size={14} />
                  </IconButton>
                )}
              </Box>
            </Box>
          );
        })}
      </tbody>
    </Box>
  );
}
