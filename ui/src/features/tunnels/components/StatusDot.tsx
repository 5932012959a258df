import { Box } from '@mui/material';
import { statusLook } from '../model';

export function StatusDot({ status, title }: { status: string | undefined; title?: string }) {
  return (
    <Box
      component="span"
      title={title}
      aria-label={title}
      sx={{ width: 8, height: 8, borderRadius: '50%', flexShrink: 0, display: 'inline-block', backgroundColor: statusLook(status).colour }}
    />
  );
}
