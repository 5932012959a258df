import type { ReactNode } from 'react';
import { Box } from '@mui/material';

export function StatusDot({ color = 'var(--color-status-success)', label }: { color?: string; label?: string }) {
  return (
    <Box
      component="span"
      role={label ? 'img' : undefined}
      aria-label={label}
      sx={{ width: 6, height: 6, borderRadius: '50%', backgroundColor: color, display: 'inline-block', flexShrink: 0 }}
    />
  );
}

const BADGE = {
  default: ['var(--color-button)', 'var(--color-text-secondary)'],
  error: ['var(--color-status-error-bg)', 'var(--color-status-error)'],
  success: ['var(--color-status-success-bg)', 'var(--color-status-success)'],
  warning: ['var(--color-status-warning-bg)', 'var(--color-status-warning)'],
} as const;

export function CountBadge({ variant = 'default', children }: { variant?: keyof typeof BADGE; children: ReactNode }) {
  const [bg, fg] = BADGE[variant];
  return (
    <Box
      component="span"
      sx={{
        height: 18,
        minWidth: 18,
        px: '6px',
        borderRadius: 'var(--radius-full)',
        fontSize: 'var(--text-xs)',
        fontWeight: 600,
        lineHeight: '18px',
        textAlign: 'center',
        backgroundColor: bg,
        color: fg,
        display: 'inline-block',
        flexShrink: 0,
      }}
    >
      {children}
    </Box>
  );
}
