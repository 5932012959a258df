import { useEffect, useRef, useState } from 'react';
import { Box, Checkbox, Link, ListItemText, MenuItem, Select, Switch, TextField, Tooltip, Typography } from '@mui/material';
import { applySettingChange, commitNumber, sourceLabel, type EffectiveSettings, type SettingField } from '@/services/send';

// The list of request settings of one kind, each with the value that applies
// without an own one and where that comes from, and a Reset link where an own
// value is set. Requests and folders edit their settings with it.

export function SettingsFields({
  fields,
  own,
  inherited,
  onChange,
  readOnly = false,
}: {
  fields: SettingField[];
  own: Record<string, unknown> | undefined;
  inherited: EffectiveSettings;
  /** The own values after a change; undefined when none is left. */
  onChange: (own: Record<string, unknown> | undefined) => void;
  readOnly?: boolean;
}) {
  const [errors, setErrors] = useState<Record<string, string>>({});
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const values = own ?? {};

  const commit = (f: SettingField, value: unknown) => {
    const problem = f.validate?.(value);
    if (problem) {
      setErrors((e) => ({ ...e, [f.key]: problem }));
      timers.current.push(setTimeout(() => setErrors((e) => ({ ...e, [f.key]: '' })), 4000));
      return;
    }
    onChange(applySettingChange(own, f.key, value, inherited.values[f.key]));
  };

  return (
    <>
      {fields.map((f) => {
        const isOwn = Object.prototype.hasOwnProperty.call(values, f.key) && values[f.key] != null;
        const value = isOwn ? values[f.key] : inherited.values[f.key];
        const label = sourceLabel(inherited.sources[f.key]);
        return (
          <Box key={f.key} sx={{ display: 'flex', gap: 2, alignItems: 'flex-start' }}>
            <Box sx={{ flex: 1, minWidth: 0 }}>
              <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>{f.label}</Typography>
              <Typography sx={{ fontSize: 12, color: 'text.secondary' }}>{f.description}</Typography>
              {errors[f.key] && <Typography sx={{ fontSize: 12, color: 'var(--color-status-error)' }}>{errors[f.key]}</Typography>}
            </Box>
            <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexShrink: 0 }}>
              <Control field={f} value={value} disabled={readOnly} onCommit={(v) => commit(f, v)} />
              <Box sx={{ width: 180, fontSize: 12, color: 'text.secondary' }}>
                {isOwn ? (
                  !readOnly && (
                    <Tooltip title={`Reset to ${label === 'Default' ? 'the default' : `the value inherited from ${label}`}`}>
                      <Link component="button" type="button" onClick={() => onChange(applySettingChange(own, f.key, undefined, undefined))}>
                        Reset
                      </Link>
                    </Tooltip>
                  )
                ) : label === 'Default' ? (
                  'Default'
                ) : (
                  `Inherited from ${label}`
                )}
              </Box>
            </Box>
          </Box>
        );
      })}
    </>
  );
}

function Control({ field, value, disabled, onCommit }: { field: SettingField; value: unknown; disabled: boolean; onCommit: (v: unknown) => void }) {
  const [draft, setDraft] = useState(String(value ?? ''));
  useEffect(() => setDraft(String(value ?? '')), [value]);
  switch (field.type) {
    case 'boolean':
      return (
        <Box sx={{ display: 'flex', alignItems: 'center', width: 110 }}>
          <Switch size="small" checked={value === true} disabled={disabled} onChange={(e) => onCommit(e.target.checked)} slotProps={{ input: { 'aria-label': field.label } }} />
          <Typography sx={{ fontSize: 12 }}>{value === true ? 'ON' : 'OFF'}</Typography>
        </Box>
      );
    case 'select':
      return (
        <Select size="small" value={String(value)} disabled={disabled} onChange={(e) => onCommit(e.target.value)} sx={{ width: 140, fontSize: 'var(--text-sm)' }} inputProps={{ 'aria-label': field.label }}>
          {field.options!.map((o) => (
            <MenuItem key={o.value} value={o.value}>
              {o.label}
            </MenuItem>
          ))}
        </Select>
      );
    case 'multiselect': {
      const list = Array.isArray(value) ? (value as string[]) : [];
      return (
        <Select
          size="small"
          multiple
          displayEmpty
          value={list}
          disabled={disabled}
          onChange={(e) => onCommit(typeof e.target.value === 'string' ? e.target.value.split(',') : e.target.value)}
          renderValue={(sel) => (sel.length === 0 ? 'None' : field.options!.filter((o) => sel.includes(o.value)).map((o) => o.label).join(', '))}
          sx={{ width: 140, fontSize: 'var(--text-sm)' }}
          inputProps={{ 'aria-label': field.label }}
        >
          {field.options!.map((o) => (
            <MenuItem key={o.value} value={o.value}>
              <Checkbox size="small" checked={list.includes(o.value)} />
              <ListItemText primary={o.label} />
            </MenuItem>
          ))}
        </Select>
      );
    }
    case 'number': {
      const done = () => {
        const n = commitNumber(draft, field);
        if (n === null || n === value) setDraft(String(value ?? ''));
        else onCommit(n);
      };
      return (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, width: 140 }}>
          <TextField
            size="small"
            value={draft}
            disabled={disabled}
            onChange={(e) => setDraft(e.target.value)}
            onBlur={done}
            onKeyDown={(e) => e.key === 'Enter' && done()}
            slotProps={{ htmlInput: { 'aria-label': field.label, inputMode: 'numeric' } }}
            sx={{ flex: 1 }}
          />
          {field.unit && <Typography sx={{ fontSize: 12 }}>{field.unit}</Typography>}
        </Box>
      );
    }
    default: {
      const done = () => draft !== String(value ?? '') && onCommit(draft);
      return (
        <TextField
          size="small"
          value={draft}
          placeholder={field.placeholder}
          disabled={disabled}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={done}
          onKeyDown={(e) => e.key === 'Enter' && done()}
          slotProps={{ htmlInput: { 'aria-label': field.label } }}
          sx={{ width: 140 }}
        />
      );
    }
  }
}
