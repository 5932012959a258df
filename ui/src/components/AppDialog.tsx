import { useId, type ReactNode } from 'react';
import { Box, Button, Dialog, IconButton, Typography } from '@mui/material';
import { X } from 'lucide-react';

export type DialogWidth = 'xs' | 'sm' | 'md' | 'lg';

/**
 * The standard dialog frame: title row with a close button, content, optional footer.
 * The title and footer keep their height and the content scrolls between them, so a
 * dialog taller than the window keeps its actions in view.
 */
export function AppDialog(props: {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  width?: DialogWidth;
  disableClose?: boolean;
  noContentPadding?: boolean;
  onKeyDown?: (e: React.KeyboardEvent) => void;
}) {
  const titleId = useId();
  const close = () => {
    if (!props.disableClose) props.onClose();
  };
  return (
    // onKeyDown only when given: a key given as undefined takes the place of the
    // dialog's own key handler, and Escape would no longer close it.
    <Dialog
      open={props.open}
      onClose={close}
      maxWidth={props.width ?? 'sm'}
      fullWidth
      {...(props.onKeyDown ? { onKeyDown: props.onKeyDown } : {})}
      aria-labelledby={titleId}
    >
      <Box
        sx={{
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'space-between',
          flexShrink: 0,
          px: '20px',
          py: '16px',
          borderBottom: '1px solid',
          borderColor: 'divider',
        }}
      >
        <Typography id={titleId} component="h2" sx={{ fontSize: 16, fontWeight: 600, color: 'text.primary' }}>
          {props.title}
        </Typography>
        <IconButton
          size="small"
          aria-label="Close dialog"
          disabled={props.disableClose}
          onClick={close}
          sx={{ color: 'var(--color-text-muted)' }}
        >
          <X size={16} />
        </IconButton>
      </Box>
      <Box sx={{ p: props.noContentPadding ? 0 : '16px 20px', flex: '1 1 auto', minHeight: 0, overflowY: 'auto' }}>{props.children}</Box>
      {props.footer && (
        <Box
          sx={{
            display: 'flex',
            flexShrink: 0,
            justifyContent: 'flex-end',
            gap: '8px',
            px: '20px',
            py: '16px',
            borderTop: '1px solid',
            borderColor: 'divider',
          }}
        >
          {props.footer}
        </Box>
      )}
    </Dialog>
  );
}

// Clicks inside the dialog stay inside: React events cross the portal to the
// views behind it otherwise (a list row would open).
export function ConfirmDialog(props: {
  open: boolean;
  title: ReactNode;
  message: ReactNode;
  confirmLabel?: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <Box component="span" onClick={(e) => e.stopPropagation()}>
      <AppDialog
        open={props.open}
        onClose={props.onCancel}
        title={props.title}
        width="xs"
        footer={
          <>
            <Button variant="outlined" onClick={props.onCancel}>
              Cancel
            </Button>
            <Button variant="contained" color="error" autoFocus onClick={props.onConfirm} sx={{ backgroundColor: 'error.main' }}>
              {props.confirmLabel ?? 'Delete'}
            </Button>
          </>
        }
      >
        <Typography variant="body2">{props.message}</Typography>
      </AppDialog>
    </Box>
  );
}

