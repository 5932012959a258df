import { useState } from 'react';
import { Box, IconButton, TextField } from '@mui/material';
import { Check, Copy } from 'lucide-react';
import { Tooltip } from '@/components/tooltip/Tooltip';
import * as clipboard from '@/platform/clipboard';

/** A read-only monospaced value with a copy button. */
export function CopyField({ label, value }: { label: string; value: string }) {
  const [copied, setCopied] = useState(false);
  const copy = async () => {
    try {
      await clipboard.writeText(value);
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    } catch {
      // a failed copy leaves the button as it was
    }
  };
  return (
    <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
      <TextField
        label={label}
        value={value}
        size="small"
        fullWidth
        slotProps={{ input: { readOnly: true, sx: { fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)' } } }}
      />
      <Tooltip title={copied ? 'Copied' : 'Copy'}>
        <IconButton size="small" aria-label={`Copy ${label}`} onClick={() => void copy()}>
          {copied ? <Check size={15} /> : <Copy size={15} />}
        </IconButton>
      </Tooltip>
    </Box>
  );
}
