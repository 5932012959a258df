import { Box, MenuItem, Select, Typography } from '@mui/material';
import { useVariableMap, VariableInput } from '@/features/environments';
import type { TabPanelProps } from '@/stores/tabKinds/registry';

// A plain editor for a request's method and address until the full request
// editor takes this place.

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'OPTIONS', 'HEAD'];

export function RequestPlaceholderPanel({ tab, updateTab }: TabPanelProps) {
  const map = useVariableMap(tab.collectionId ?? null);
  return (
    <Box sx={{ p: 2, display: 'flex', flexDirection: 'column', gap: 1.5, backgroundColor: 'var(--color-surface-1)', flex: 1 }} data-testid="request-editor">
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'flex-start' }}>
        <Select
          size="small"
          value={METHODS.includes(tab.method) ? tab.method : 'GET'}
          onChange={(e) => updateTab(tab.id, { method: e.target.value })}
          inputProps={{ 'aria-label': 'Method' }}
          sx={{ width: 110, height: 32, fontSize: 'var(--text-sm)' }}
        >
          {METHODS.map((m) => (
            <MenuItem key={m} value={m}>
              {m}
            </MenuItem>
          ))}
        </Select>
        <VariableInput
          value={tab.url}
          onChange={(url) => updateTab(tab.id, { url })}
          map={map}
          nodeId={tab.collectionId}
          placeholder="https://api.example.com/v1/users"
          ariaLabel="URL"
        />
      </Box>
      <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
        {tab.collectionId ? 'Changes are saved automatically.' : 'Not saved in a collection yet (Ctrl+S to save).'}
      </Typography>
    </Box>
  );
}
