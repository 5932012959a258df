import type { ReactNode } from 'react';
import MuiTooltip, { type TooltipProps } from '@mui/material/Tooltip';

const hidden = { display: 'none' } as const;

/** The toolkit's tooltip, opened and closed by its owner and anchored to the owner's control. */
export function TooltipPopup({ anchor, open, title, placement }: { anchor: HTMLElement; open: boolean; title: ReactNode; placement: TooltipProps['placement'] }) {
  return (
    <MuiTooltip
      open={open}
      title={title}
      placement={placement}
      disableHoverListener
      disableFocusListener
      disableTouchListener
      // The owner closes the popup when the pointer leaves the control, so the popup never needs the pointer;
      // taking it would swallow clicks meant for whatever lies beneath (the URL field under a tab's name).
      disableInteractive
      slotProps={{ popper: { anchorEl: anchor } }}
    >
      <span style={hidden} aria-hidden />
    </MuiTooltip>
  );
}
