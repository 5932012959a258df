import { useEffect, useState } from 'react';
import { Box, IconButton, Tooltip } from '@mui/material';
import { Copy, Eye, EyeOff } from 'lucide-react';
import { writeText } from '@/platform/clipboard';
import { VariableInput } from './VariableInput';

// The text fields of the authorization panels that hold secrets: a password
// field until revealed, and revealed the variable-aware input, so a token
// written as a {{reference}} stays visible and completable.

export interface SecretFieldProps {
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  /** Masked until revealed; a plain field is always shown. */
  secret?: boolean;
  /** The node whose collection supplies the collection scope. */
  collectionId?: string | null;
  readOnly?: boolean;
  ariaLabel?: string;
  width?: number | string;
}

const fieldBox = {
  flex: 1,
  height: 30,
  px: 1,
  fontSize: 'var(--text-sm)',
  fontFamily: 'var(--font-mono, monospace)',
  border: '1px solid var(--color-control-border)',
  borderRadius: 'var(--radius-sm, 4px)',
  backgroundColor: 'var(--color-input-bg, var(--color-surface-0))',
  color: 'var(--color-text-primary)',
  outline: 'none',
  boxSizing: 'border-box' as const,
  '&:focus': { borderColor: 'var(--color-primary)' },
};

export function SecretField({ value, onChange, placeholder, secret = false, collectionId, readOnly = false, ariaLabel, width = 420 }: SecretFieldProps) {
  // A reference is no secret in itself: such a field starts revealed.
  const [revealed, setRevealed] = useState(() => !secret || value.includes('{{'));
  return (
    <Box sx={{ display: 'flex', gap: 0.5, alignItems: 'center', width, maxWidth: '100%' }}>
      {revealed ? (
        <VariableInput
          value={value}
          onChange={(e) => onChange(e.target.value)}
          placeholder={placeholder}
          readOnly={readOnly}
          bordered
          size="small"
          fullWidth
          enableVariableSuggestions
          enableVariablePeek
          collectionId={collectionId}
          ariaLabel={ariaLabel}
        />
      ) : (
        <Box
          component="input"
          type="password"
          value={value}
          placeholder={placeholder}
          readOnly={readOnly}
          aria-label={ariaLabel}
          onChange={(e: React.ChangeEvent<HTMLInputElement>) => onChange(e.target.value)}
          sx={fieldBox}
        />
      )}
      {secret ? (
        <Tooltip title={revealed ? 'Hide' : 'Show'}>
          <IconButton size="small" aria-label="Toggle reveal" onClick={() => setRevealed((r) => !r)} sx={{ width: 30, height: 30 }}>
            {revealed ? <EyeOff size={14} /> : <Eye size={14} />}
          </IconButton>
        </Tooltip>
      ) : (
        // The button's room, so plain and secret fields of one panel line up.
        <Box aria-hidden sx={{ width: 30, flexShrink: 0 }} />
      )}
    </Box>
  );
}

/** A value shown masked (at most 40 dots) with buttons to copy it and to reveal it; "—" when empty. */
export function MaskedValue({ value, mono = true }: { value: string; mono?: boolean }) {
  const [shown, setShown] = useState(false);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <Box sx={{ display: 'inline-flex', gap: 0.5, alignItems: 'center', fontSize: 'var(--text-sm)', minWidth: 0 }}>
      <Box component="span" sx={{ fontFamily: mono ? 'var(--font-mono, monospace)' : undefined, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
        {value === '' ? '—' : shown ? value : '•'.repeat(Math.min(40, value.length))}
      </Box>
      {value !== '' && (
        <>
          <Tooltip title={copied ? 'Copied' : 'Copy'}>
            <IconButton size="small" aria-label="Copy" onClick={() => void writeText(value).then(() => setCopied(true))}>
              <Copy size={14} />
            </IconButton>
          </Tooltip>
          <Tooltip title={shown ? 'Hide' : 'Show'}>
            <IconButton size="small" aria-label="Toggle reveal" onClick={() => setShown((s) => !s)}>
              {shown ? <EyeOff size={14} /> : <Eye size={14} />}
            </IconButton>
          </Tooltip>
        </>
      )}
    </Box>
  );
}
