import { useEffect, useState } from 'react';
import { Box, Checkbox, Link, ListItemText, MenuItem, Select, Switch, TextField, Tooltip, Typography } from '@mui/material';
import { applySettingChange, commitNumber, resolveSettings, settingsFor, sourceLabel, type SettingField } from '@/services/send';
import type { RequestTab } from '@/stores/requestTabs/model';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { requestSources } from '../sendService';

// The Settings tab of a request: each setting with what the request would
// get without its own value, and a Reset link where the request sets one.

export function SettingsTab({ tab, updateTab, readOnly }: { tab: RequestTab; updateTab: (id: string, p: Partial<RequestTab>) => void; readOnly: boolean }) {
  const kind = tab.kind || tab.protocol || 'http';
  const fields = settingsFor(kind);
  const workspaceId = useWorkspaceStore((s) => s.activeWorkspaceId);
  const workspaceName = useWorkspaceStore((s) => s.workspaces.find((w) => w.id === workspaceId)?.name ?? '');
  const inherited = resolveSettings(kind, {
    startNodeId: tab.collectionId,
    getNode: requestSources().getNode,
    workspace: { name: workspaceName, settings: null },
  });
  const [errors, setErrors] = useState<Record<string, string>>({});
  const own = tab.settings ?? {};

  const commit = (f: SettingField, value: unknown) => {
    const problem = f.validate?.(value);
    if (problem) {
      setErrors((e) => ({ ...e, [f.key]: problem }));
      setTimeout(() => setErrors((e) => ({ ...e, [f.key]: '' })), 4000);
      return;
    }
    updateTab(tab.id, { settings: applySettingChange(tab.settings, f.key, value, inherited.values[f.key]) });
  };

  return (
    <Box sx={{ p: 2, display: 'flex', flexDirection: 'column', gap: 2, overflow: 'auto' }} data-testid="request-settings">
      {fields.map((f) => {
        const isOwn = Object.prototype.hasOwnProperty.call(own, f.key) && own[f.key] != null;
        const value = isOwn ? own[f.key] : inherited.values[f.key];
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
                      <Link component="button" type="button" onClick={() => updateTab(tab.id, { settings: applySettingChange(tab.settings, f.key, undefined, undefined) })}>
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
    </Box>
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
