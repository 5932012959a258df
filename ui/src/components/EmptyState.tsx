import type { ReactNode } from 'react';
import { Box, Typography } from '@mui/material';
import type { SxProps, Theme } from '@mui/material/styles';

export function EmptyState(props: {
  icon?: ReactNode;
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  titleSx?: SxProps<Theme>;
  sx?: SxProps<Theme>;
}) {
  return (
    <Box
      sx={[
        {
          height: '100%',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          justifyContent: 'center',
          gap: '16px',
          p: '24px',
          textAlign: 'center',
        },
        ...(Array.isArray(props.sx) ? props.sx : props.sx ? [props.sx] : []),
      ]}
    >
      {props.icon && <Box sx={{ color: 'text.secondary', display: 'flex' }}>{props.icon}</Box>}
      {props.title && (
        <Typography
          component="h2"
          sx={[{ fontSize: '1.5rem', fontWeight: 700, letterSpacing: '-0.02em' }, ...(props.titleSx ? [props.titleSx] : [])] as SxProps<Theme>}
        >
          {props.title}
        </Typography>
      )}
      {props.description && <Typography sx={{ color: 'text.secondary', maxWidth: 520 }}>{props.description}</Typography>}
      {props.children}
    </Box>
  );
}
