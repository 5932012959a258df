import type { ReactNode } from 'react';
import { Box, Typography } from '@mui/material';
import type { SxProps, Theme } from '@mui/material/styles';

/**
 * A panel's empty state. Its own look is a plain style rule (theme/shell.css); the styling
 * runtime runs only for what a caller adds with `sx` or `titleSx`.
 */
export function EmptyState(props: {
  icon?: ReactNode;
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  titleSx?: SxProps<Theme>;
  sx?: SxProps<Theme>;
}) {
  const content = (
    <>
      {props.icon && <div className="brx-empty-state-icon">{props.icon}</div>}
      {props.title &&
        (props.titleSx ? (
          <Typography component="h2" className="brx-empty-state-title" sx={props.titleSx}>
            {props.title}
          </Typography>
        ) : (
          <h2 className="brx-empty-state-title">{props.title}</h2>
        ))}
      {props.description && <p className="brx-empty-state-description">{props.description}</p>}
      {props.children}
    </>
  );
  return props.sx ? (
    <Box className="brx-empty-state" sx={props.sx}>
      {content}
    </Box>
  ) : (
    <div className="brx-empty-state">{content}</div>
  );
}
