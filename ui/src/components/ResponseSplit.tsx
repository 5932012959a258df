import { useRef, useState, type AnimationEvent, type ReactNode } from 'react';
import { Box, ButtonBase, IconButton } from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { ChevronDown, ChevronUp } from 'lucide-react';
import { SLOW } from '@/theme/motion';
import { useWindowDrag } from './useWindowDrag';

// The split between a request's editor (above) and its response (below): a
// draggable separator that keeps the response's share of the height between
// 0.15 and 0.85, a button that collapses the response to a bar, and the bar
// that opens it again.

export const MIN_RESPONSE_SHARE = 0.15;
export const MAX_RESPONSE_SHARE = 0.85;
const KEY_STEP = 0.05;

export const clampResponseShare = (share: number) => Math.min(MAX_RESPONSE_SHARE, Math.max(MIN_RESPONSE_SHARE, share));

/**
 * The response's share after the pointer moved from `startY` to `y` over an
 * area `height` pixels high (moving up gives the response more); null for an
 * area of no height.
 */
export function draggedResponseShare(startShare: number, startY: number, y: number, height: number): number | null {
  if (!(height > 0)) return null;
  return clampResponseShare(startShare + (startY - y) / height);
}

export interface ResponseSplitProps {
  editor: ReactNode;
  response: ReactNode;
  /** The response's share of the height. */
  share: number;
  onShareChange: (share: number) => void;
  collapsed: boolean;
  onCollapsedChange: (collapsed: boolean) => void;
}

export function ResponseSplit({ editor, response, share, onShareChange, collapsed, onCollapsedChange }: ResponseSplitProps) {
  const area = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const drag = useRef({ y: 0, share: 0, height: 0 });
  const frame = useRef<number | null>(null);
  const pending = useRef<number | null>(null);
  const shown = clampResponseShare(share);
  const latest = useRef(onShareChange);
  latest.current = onShareChange;

  useWindowDrag(dragging, {
    move(e) {
      const next = draggedResponseShare(drag.current.share, drag.current.y, e.clientY, drag.current.height);
      if (next === null) return;
      pending.current = next;
      // One change per animation frame, however often the pointer moves.
      frame.current ??= requestAnimationFrame(() => {
        frame.current = null;
        if (pending.current !== null) latest.current(pending.current);
      });
    },
    release: () => setDragging(false),
    stop() {
      // A move still waiting for its frame is applied at release, so the panel ends where the pointer did.
      if (frame.current !== null) {
        cancelAnimationFrame(frame.current);
        if (pending.current !== null) latest.current(pending.current);
      }
      frame.current = null;
      pending.current = null;
    },
  });

  const transition = dragging ? 'none' : `flex-grow ${SLOW}`;
  return (
    <Box
      ref={area}
      sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', userSelect: dragging ? 'none' : undefined }}
      data-testid="response-split"
    >
      <Box sx={{ flex: collapsed ? 1 : 1 - shown, flexBasis: 0, minHeight: 0, display: 'flex', flexDirection: 'column', transition }}>{editor}</Box>
      {collapsed ? (
        <ButtonBase
          onClick={() => onCollapsedChange(false)}
          aria-label="Show response panel"
          sx={{
            height: 28,
            flexShrink: 0,
            justifyContent: 'flex-start',
            gap: 1,
            px: 1.5,
            borderTop: '1px solid var(--color-border)',
            backgroundColor: 'var(--color-surface-0)',
            color: 'var(--color-text-muted)',
            fontSize: 'var(--text-sm)',
            '&:hover': { color: 'var(--color-text-primary)' },
            '&.Mui-focusVisible': { outline: '1px solid var(--color-focus-ring)', outlineOffset: -1 },
          }}
        >
          <ChevronUp size={14} /> Response
        </ButtonBase>
      ) : (
        <>
          <Box
            role="separator"
            aria-orientation="horizontal"
            aria-label="Resize response panel"
            aria-valuemin={MIN_RESPONSE_SHARE * 100}
            aria-valuemax={MAX_RESPONSE_SHARE * 100}
            aria-valuenow={Math.round(shown * 100)}
            tabIndex={0}
            onMouseDown={(e) => {
              if (e.button !== 0) return;
              e.preventDefault();
              drag.current = { y: e.clientY, share: shown, height: area.current?.getBoundingClientRect().height ?? 0 };
              setDragging(true);
            }}
            onKeyDown={(e) => {
              if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
              e.preventDefault();
              onShareChange(clampResponseShare(shown + (e.key === 'ArrowUp' ? KEY_STEP : -KEY_STEP)));
            }}
            sx={{
              position: 'relative',
              height: 4,
              flexShrink: 0,
              cursor: 'row-resize',
              borderTop: '1px solid var(--color-border)',
              backgroundColor: dragging ? 'var(--color-button-hover)' : 'transparent',
              transition: 'background-color 0.12s',
              '&:hover': { backgroundColor: dragging ? 'var(--color-button-hover)' : 'var(--color-button)' },
              '&:focus-visible': { outline: '1px solid var(--color-focus-ring)', outlineOffset: -1 },
            }}
          >
            <Box
              aria-hidden
              sx={{
                position: 'absolute',
                left: '50%',
                top: '50%',
                width: 48,
                height: 2,
                borderRadius: 1,
                transform: 'translate(-50%, -50%)',
                backgroundColor: 'var(--color-border-hover)',
              }}
            />
            <Tooltip title="Collapse response panel">
              <IconButton
                size="small"
                aria-label="Collapse response panel"
                // Pressing the button does not start a drag.
                onMouseDown={(e) => e.stopPropagation()}
                onClick={() => onCollapsedChange(true)}
                sx={{
                  position: 'absolute',
                  right: 8,
                  top: '50%',
                  transform: 'translateY(-50%)',
                  zIndex: 1,
                  width: 20,
                  height: 20,
                  border: '1px solid var(--color-border)',
                  backgroundColor: 'var(--color-surface-1)',
                  color: 'var(--color-text-muted)',
                  cursor: 'pointer',
                  '&:hover': { backgroundColor: 'var(--color-button)' },
                }}
              >
                <ChevronDown size={12} />
              </IconButton>
            </Tooltip>
          </Box>
          <OpeningPanel flex={shown} transition={transition}>
            {response}
          </OpeningPanel>
        </>
      )}
    </Box>
  );
}

/**
 * The response below the separator. Each opening draws it anew, sliding in from below, once: the
 * slide is dropped when it ends, so a kept tab shown again (which restarts the animations of its
 * view) shows the panel where it is, without sliding it in and drawing it for the slide's length.
 */
function OpeningPanel({ flex, transition, children }: { flex: number; transition: string; children: ReactNode }) {
  const [opening, setOpening] = useState(true);
  const opened = (e: AnimationEvent) => {
    if (e.target === e.currentTarget) setOpening(false);
  };
  return (
    <Box
      sx={{ flex, flexBasis: 0, minHeight: 0, display: 'flex', flexDirection: 'column', overflow: 'hidden', transition }}
      style={opening ? { animation: `slide-up-in ${SLOW}` } : undefined}
      onAnimationEnd={opened}
    >
      {children}
    </Box>
  );
}
