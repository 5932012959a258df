import { Suspense } from 'react';
import { Box, Typography } from '@mui/material';
import { markdownStyles } from '@/theme/markdownStyles';
import { lazyView } from './lazyView';

// The Markdown parser loads with the first text it renders.
const MarkdownRender = lazyView(() => import('./markdown/MarkdownRender'), 'MarkdownRender');

export function MarkdownContent({ text }: { text: string }) {
  return (
    <Box sx={markdownStyles}>
      <Suspense fallback={null}>
        <MarkdownRender text={text} />
      </Suspense>
    </Box>
  );
}

export function MarkdownView({ text, emptyText = 'No content.' }: { text: string; emptyText?: string }) {
  return (
    <Box sx={{ overflow: 'auto', height: '100%', p: '16px' }}>
      {text.trim() === '' ? (
        <Typography sx={{ color: 'text.disabled' }}>{emptyText}</Typography>
      ) : (
        <MarkdownContent text={text} />
      )}
    </Box>
  );
}
