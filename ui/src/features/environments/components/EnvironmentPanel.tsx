import { useState } from 'react';
import { Box, Checkbox, IconButton, TextField, Tooltip, Typography, Button } from '@mui/material';
import { CheckCircle2, Eye, EyeOff, Trash2 } from 'lucide-react';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { useEnvironmentStore, type UiEnvironmentVariable } from '@/stores/useEnvironmentStore';
import { updateEnvironment } from '../environmentService';

// The editor of one environment: its name and its variables, saved as typed.

export function EnvironmentPanel({ tab }: TabPanelProps) {
  const id = typeof tab.meta?.environmentId === 'string' ? tab.meta.environmentId : null;
  const env = useEnvironmentStore((s) => s.environments.find((e) => e.id === id));
  const activeId = useEnvironmentStore((s) => s.activeEnvironmentId);
  const [shown, setShown] = useState<Record<number, boolean>>({});
  const [error, setError] = useState<string | null>(null);
  if (!env)
    return <Box sx={{ flex: 1, display: 'grid', placeItems: 'center', color: 'var(--color-text-muted)' }}>This environment no longer exists.</Box>;
  const rows = Object.values(env.variables ?? {});
  const all: UiEnvironmentVariable[] = [...rows, { key: '', value: '', enabled: true }];
  const save = (next: UiEnvironmentVariable[]) => {
    const variables: Record<string, UiEnvironmentVariable> = {};
    for (const v of next) if (v.key.trim() !== '' || v.value !== '') variables[v.key] = v;
    updateEnvironment(env.id, { variables }).then(
      () => setError(null),
      (err) => setError(err instanceof Error ? err.message : String(err)),
    );
  };
  const set = (i: number, patch: Partial<UiEnvironmentVariable>) => save(all.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  return (
    <Box sx={{ flex: 1, minHeight: 0, overflow: 'auto', px: 3, py: 2, backgroundColor: 'var(--color-surface-1)' }} data-testid="environment-editor">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, mb: 2 }}>
        <TextField
          size="small"
          label="Name"
          value={env.name}
          onChange={(e) => void updateEnvironment(env.id, { name: e.target.value }).catch(() => {})}
          sx={{ width: 280 }}
        />
        {activeId === env.id ? (
          <Typography sx={{ display: 'flex', gap: 0.5, alignItems: 'center', fontSize: 'var(--text-sm)', color: 'var(--color-status-success)' }}>
            <CheckCircle2 size={14} /> Active
          </Typography>
        ) : (
          <Button size="small" variant="outlined" onClick={() => useEnvironmentStore.getState().setActiveEnvironment(env.id)}>
            Set active
          </Button>
        )}
        <Box sx={{ flex: 1 }} />
        {error ? <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-status-error)' }}>Not saved: {error}</Typography> : null}
      </Box>
      <Box role="table" aria-label="Environment variables" sx={{ display: 'grid', gridTemplateColumns: '32px 1fr 1.4fr 64px', gap: '4px 8px', alignItems: 'center', maxWidth: 960 }}>
        <span />
        <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>Variable</Typography>
        <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>Value</Typography>
        <span />
        {all.map((r, i) => {
          const last = i === rows.length;
          return (
            <Box key={i} role="row" sx={{ display: 'contents' }}>
              <Checkbox size="small" checked={r.enabled !== false} disabled={last} onChange={(e) => set(i, { enabled: e.target.checked })} slotProps={{ input: { 'aria-label': 'Enabled' } as object }} />
              <TextField size="small" placeholder="name" value={r.key} onChange={(e) => set(i, { key: e.target.value })} slotProps={{ htmlInput: { 'aria-label': 'Variable name' } }} />
              <TextField
                size="small"
                placeholder="value"
                type={r.secret && !shown[i] ? 'password' : 'text'}
                value={r.value}
                onChange={(e) => set(i, { value: e.target.value })}
                slotProps={{ htmlInput: { 'aria-label': 'Variable value' } }}
              />
              <Box sx={{ display: 'flex' }}>
                {!last ? (
                  <>
                    <Tooltip title={r.secret ? 'Secret: click to make plain' : 'Mark as secret'}>
                      <IconButton size="small" aria-label={r.secret ? 'Secret' : 'Mark as secret'} onClick={() => set(i, { secret: !r.secret })}>
                        {r.secret ? <EyeOff size={14} /> : <Eye size={14} />}
                      </IconButton>
                    </Tooltip>
                    <IconButton size="small" aria-label="Remove variable" onClick={() => { setShown({}); save(rows.filter((_r, j) => j !== i)); }}>
                      <Trash2 size={14} />
                    </IconButton>
                  </>
                ) : null}
              </Box>
            </Box>
          );
        })}
      </Box>
    </Box>
  );
}
