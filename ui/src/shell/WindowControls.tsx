import { ButtonBase } from '@mui/material';
import { styled } from '@mui/material/styles';
import type { AppWindow } from '@/platform/window';

const Button = styled(ButtonBase)({
  width: 46,
  height: 34,
  border: 0,
  borderRadius: 0,
  padding: 0,
  display: 'inline-flex',
  alignItems: 'center',
  justifyContent: 'center',
  background: 'transparent',
  color: 'var(--color-text-secondary)',
  transition: 'background-color var(--dur-fast) var(--ease-out), color var(--dur-fast) var(--ease-out)',
  '&:hover': { color: 'var(--color-text-primary)', background: 'var(--color-button)' },
  '&:active': { background: 'var(--color-button-hover)' },
  '&[data-kind="close"]:hover': { color: '#fff', background: 'var(--color-error)' },
  '&[data-kind="close"]:active': { background: '#b91c1c' },
});

const Icon = ({ d }: { d: string }) => (
  <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
    <path d={d} stroke="currentColor" strokeWidth="1" fill="none" />
  </svg>
);

// A failing window call (the native side going away) must not reach the
// page's crash handler: the button simply does nothing then.
const quietly = (p: Promise<unknown>) => void p.catch(() => {});

export function WindowControls({ win }: { win: AppWindow }) {
  return (
    <div style={{ display: 'flex', flexShrink: 0 }}>
      <Button aria-label="Minimize" onClick={() => quietly(win.minimize())}>
        <Icon d="M0 5.5h10" />
      </Button>
      <Button aria-label="Maximize" onClick={() => quietly(win.toggleMaximize())}>
        <Icon d="M.5.5h9v9h-9z" />
      </Button>
      <Button aria-label="Close" data-kind="close" onClick={() => quietly(win.close())}>
        <Icon d="M0 0l10 10M10 0L0 10" />
      </Button>
    </div>
  );
}
