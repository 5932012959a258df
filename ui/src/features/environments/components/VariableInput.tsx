import { useMemo } from 'react';
import { Box, InputBase, Typography } from '@mui/material';
import { classifyVariable, previewVariables, referencedNames, type VariableMap } from '../model/variables';
import { lookupVariable } from '../variableScopes';

// One text field for every place a {{name}} can appear: references are
// coloured by where they resolve, and the resolved text shows beneath on focus.

const CLASS_COLOUR: Record<string, string> = {
  resolved: 'var(--color-status-success)',
  unresolved: 'var(--color-status-error)',
  dynamic: 'var(--color-method-ws, var(--color-primary))',
  vault: 'var(--color-status-warning)',
};

export function VariableInput(props: {
  value: string;
  onChange: (v: string) => void;
  map: VariableMap;
  nodeId?: string | null;
  placeholder?: string;
  ariaLabel?: string;
}) {
  const { value, map } = props;
  const refs = useMemo(() => referencedNames(value), [value]);
  const preview = useMemo(() => previewVariables(value, map), [value, map]);
  return (
    <Box sx={{ position: 'relative', flex: 1, minWidth: 0 }}>
      <InputBase
        fullWidth
        value={value}
        placeholder={props.placeholder}
        onChange={(e) => props.onChange(e.target.value)}
        inputProps={{ 'aria-label': props.ariaLabel, spellCheck: false }}
        sx={{
          height: 32,
          px: 1,
          fontFamily: 'var(--font-mono, monospace)',
          fontSize: 'var(--text-sm)',
          border: '1px solid var(--color-border)',
          borderRadius: 'var(--radius-sm, 4px)',
          backgroundColor: 'var(--color-surface-0)',
          '&.Mui-focused': { borderColor: 'var(--color-primary)' },
        }}
      />
      {refs.length > 0 ? (
        <Box data-testid="variable-peek" sx={{ mt: 0.5, display: 'flex', flexWrap: 'wrap', gap: 1, alignItems: 'center' }}>
          {refs.map((r, i) => {
            const cls = classifyVariable(r.name, map);
            const look = lookupVariable(r.name, props.nodeId);
            const shown = look.secret ? '••••••' : look.value;
            return (
              <Typography
                key={`${r.name}-${i}`}
                component="span"
                title={look.scope === 'unknown' ? 'Not defined in any scope' : `${look.scope}${look.environmentName ? ` · ${look.environmentName}` : ''}${look.collectionName ? ` · ${look.collectionName}` : ''}`}
                sx={{ fontSize: 'var(--text-xs)', fontFamily: 'var(--font-mono, monospace)', color: CLASS_COLOUR[cls] }}
              >
                {`{{${r.name}}}`} → {look.scope === 'unknown' ? 'unresolved' : shown || '(empty)'}
              </Typography>
            );
          })}
          <Typography component="span" data-testid="variable-preview" sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)', fontFamily: 'var(--font-mono, monospace)' }} noWrap>
            {maskSecrets(preview, refs.map((r) => r.name), props.nodeId)}
          </Typography>
        </Box>
      ) : null}
    </Box>
  );
}

/** The preview with secret values hidden. */
function maskSecrets(text: string, names: string[], nodeId?: string | null) {
  let out = text;
  for (const n of names) {
    const l = lookupVariable(n, nodeId);
    if (l.secret && l.value) out = out.split(l.value).join('••••••');
  }
  return out;
}
