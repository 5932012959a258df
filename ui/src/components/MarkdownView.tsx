import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { Box, Typography } from '@mui/material';
import { markdownStyles } from '@/theme/markdownStyles';

// Raw HTML in the text is shown as text, never run: react-markdown leaves it
// out unless a raw-HTML plug-in is added, and none is.
export function MarkdownContent({ text }: { text: string }) {
  return (
    <Box sx={markdownStyles}>
      <Markdown remarkPlugins={[remarkGfm]} skipHtml>
        {text}
      </Markdown>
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
