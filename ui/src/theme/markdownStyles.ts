import type { SxProps, Theme } from '@mui/material/styles';

// Compact document styles for rendered Markdown.
export const markdownStyles: SxProps<Theme> = {
  fontSize: 'var(--text-md)',
  lineHeight: 1.6,
  color: 'text.primary',
  '& h1': { fontSize: '1.5rem', fontWeight: 700, mt: 0, mb: '0.5em' },
  '& h2': { fontSize: '1.25rem', fontWeight: 600, mt: '1em', mb: '0.5em' },
  '& h3': { fontSize: '1.1rem', fontWeight: 600, mt: '1em', mb: '0.5em' },
  '& p': { my: '0.5em' },
  '& code': {
    fontFamily: 'var(--font-mono)',
    fontSize: '0.85em',
    backgroundColor: 'var(--color-hover)',
    px: '4px',
    py: '1px',
    borderRadius: 'var(--radius-sm)',
  },
  '& pre': { overflowX: 'auto', backgroundColor: 'var(--color-hover)', p: '8px 12px', borderRadius: 'var(--radius-md)' },
  '& pre code': { backgroundColor: 'transparent', p: 0 },
  '& blockquote': { m: '0.5em 0', pl: '12px', borderLeft: '4px solid', borderColor: 'divider', color: 'text.secondary' },
  '& table': { width: '100%', borderCollapse: 'collapse' },
  '& th, & td': { border: '1px solid', borderColor: 'divider', textAlign: 'left', p: '4px 8px' },
  '& th': { fontWeight: 600, backgroundColor: 'var(--color-hover)' },
  '& a': { color: 'primary.main' },
  '& hr': { border: 0, borderTop: '1px solid', borderColor: 'divider' },
};
