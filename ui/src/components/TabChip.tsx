import { memo, type ReactNode } from 'react';
import { Box, IconButton } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { CircleAlert, X } from 'lucide-react';
import { CountBadge, StatusDot } from './badges';

type ChipProps = {
  icon?: ReactNode;
  name: string;
  isActive: boolean;
  isDirty: boolean;
  onSelect: () => void;
  onClose: () => void;
  onContextMenu?: (e: React.MouseEvent) => void;
  closeAriaLabel?: string;
  conflict?: { tooltip: string };
  /** The error of the last failed save; the chip is marked "Not saved" while there is one. */
  notSaved?: string;
  dragProps?: Record<string, unknown>;
};

/**
 * One entry of the tab bar: icon and name, unsaved dot, close button on hover, conflict badge, failed-save mark.
 * Given the same `icon` and `onClose`, a change of `isActive` alone draws the chip's frame and not what is inside it.
 */
export function TabChip(props: ChipProps) {
  const { isActive, onSelect, onContextMenu, dragProps, ...body } = props;
  return (
    // Styled by a class, not the theme's style props: a switch draws the frames of two chips, and
    // working out their themed styles was most of what it drew.
    <div
      className={isActive ? 'brx-tab-chip is-active' : 'brx-tab-chip'}
      role="tab"
      aria-selected={isActive}
      tabIndex={0}
      onClick={onSelect}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onSelect();
        }
      }}
      onContextMenu={onContextMenu}
      {...(dragProps as React.HTMLAttributes<HTMLDivElement> | undefined)}
    >
      <ChipBody {...body} />
    </div>
  );
}

const ChipBody = memo(function ChipBody(props: Omit<ChipProps, 'isActive' | 'onSelect' | 'onContextMenu' | 'dragProps'>) {
  return (
    <>
      {props.icon}
      <Tooltip title={props.name} enterDelay={600}>
        <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', minWidth: 0 }}>
          {props.name}
        </Box>
      </Tooltip>
      {props.conflict && (
        <Tooltip title={props.conflict.tooltip}>
          <span>
            <CountBadge variant="warning">Conflict</CountBadge>
          </span>
        </Tooltip>
      )}
      {props.notSaved !== undefined && (
        <Tooltip title={`Not saved: ${props.notSaved}`}>
          <Box component="span" sx={{ display: 'flex', flexShrink: 0 }}>
            <CircleAlert size={14} color="var(--color-status-error)" aria-label="Not saved" />
          </Box>
        </Tooltip>
      )}
      <Box sx={{ width: '1rem', height: '1rem', position: 'relative', flexShrink: 0, display: 'grid', placeItems: 'center' }}>
        {props.isDirty && (
          <Box className="tab-dot" sx={{ display: 'flex', transition: 'opacity 0.12s' }}>
            <StatusDot color="var(--color-accent)" label="Unsaved changes" />
          </Box>
        )}
        <IconButton
          className="tab-close"
          aria-label={props.closeAriaLabel ?? 'Close tab'}
          onClick={(e) => {
            e.stopPropagation();
            props.onClose();
          }}
          sx={{ position: 'absolute', inset: 0, p: 0, width: '1rem', height: '1rem', opacity: 0, borderRadius: 'var(--radius-sm)' }}
        >
          <X size={14} />
        </IconButton>
      </Box>
    </>
  );
});
