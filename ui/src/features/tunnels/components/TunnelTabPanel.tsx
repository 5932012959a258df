import { useEffect, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { Box, Button, IconButton, InputBase, Link, TextField, Typography } from '@mui/material';
import { Copy, Play, Square } from 'lucide-react';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { useActiveAccount } from '@/features/accounts';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { renameTunnel } from '../actions';
import { isRunning, parseLocalTarget, PUBLIC_SUFFIX, randomSubdomain, statusLook, validateSubdomain, type UiStatus } from '../model';
import { useTunnelRuntimeStore } from '../tunnelRuntime';
import { useTunnelStore } from '../useTunnelStore';
import { RequestLogView } from './RequestLogView';
import { ReservedSubdomainsDialog } from './ReservedSubdomainsDialog';
import { StatusDot } from './StatusDot';

/** A tunnel's tab: its header above its request log. */
export function TunnelTabPanel({ tab }: TabPanelProps) {
  const tunnelId = typeof tab.meta?.tunnelId === 'string' ? tab.meta.tunnelId : '';
  const tunnel = useTunnelStore((s) => s.tunnels.find((t) => t.id === tunnelId));
  if (!tunnel)
    return <Typography sx={{ p: 3, color: 'var(--color-text-muted)' }}>This tunnel no longer exists.</Typography>;
  return (
    <Box sx={{ height: '100%', display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      <TunnelHeader tunnelId={tunnelId} />
      <Box sx={{ flex: 1, minHeight: 0 }}>
        <RequestLogView ownerKey={tunnelId} />
      </Box>
    </Box>
  );
}

// What the header shows of a status. A running tunnel's statistics replace its
// status every second; the header, its fields and buttons, is not drawn again
// for counters it does not show.
const headOf = (s: UiStatus | undefined) => s && { status: s.status, message: s.message, subdomain: s.subdomain, publicUrl: s.publicUrl };

function TunnelHeader({ tunnelId }: { tunnelId: string }) {
  const tunnel = useTunnelStore((s) => s.tunnels.find((t) => t.id === tunnelId))!;
  const status = useTunnelRuntimeStore(useShallow((s) => headOf(s.statusByTunnelId[tunnelId])));
  const account = useActiveAccount();
  const signedIn = !!account?.accessToken;
  const active = isRunning(status);
  const look = statusLook(status?.status);
  const [name, setName] = useState(tunnel.name);
  const [target, setTarget] = useState(`${tunnel.localHost}:${tunnel.localPort}`);
  const [targetError, setTargetError] = useState<string | null>(null);
  const [sub, setSub] = useState(tunnel.requestedSubdomain);
  const [subError, setSubError] = useState<string | null>(null);
  const [startError, setStartError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [dialog, setDialog] = useState(false);
  const [preview, setPreview] = useState<string | null>(null);
  useEffect(() => setName(tunnel.name), [tunnel.id, tunnel.name]);
  useEffect(() => setTarget(`${tunnel.localHost}:${tunnel.localPort}`), [tunnel.id, tunnel.localHost, tunnel.localPort]);
  useEffect(() => setSub(tunnel.requestedSubdomain), [tunnel.id, tunnel.requestedSubdomain]);
  const previewing = (status?.status === 'connecting' || status?.status === 'reconnecting') && !tunnel.requestedSubdomain;
  useEffect(() => {
    if (!previewing) {
      setPreview(null);
      return;
    }
    const t = setInterval(() => setPreview(randomSubdomain()), 70);
    return () => clearInterval(t);
  }, [previewing]);

  const online = status?.status === 'online';
  const shownSub = online && status?.subdomain ? status.subdomain : (preview ?? sub);
  const live = (online && !!status?.subdomain) || preview !== null;

  const commitName = () => {
    const clean = name.trim() || 'New Tunnel';
    if (clean !== tunnel.name) renameTunnel(tunnel.id, clean);
    setName(clean);
  };
  const commitTarget = () => {
    const p = parseLocalTarget(target);
    if (!p.ok) return setTargetError(p.error);
    setTargetError(null);
    if (p.value.host !== tunnel.localHost || p.value.port !== tunnel.localPort)
      useTunnelStore.getState().updateTunnel(tunnel.id, { localHost: p.value.host, localPort: p.value.port });
    setTarget(`${p.value.host}:${p.value.port}`);
  };
  const commitSub = () => {
    if (!sub.trim()) {
      setSubError(null);
      if (tunnel.requestedSubdomain !== '') useTunnelStore.getState().updateTunnel(tunnel.id, { requestedSubdomain: '' });
      return;
    }
    const v = validateSubdomain(sub);
    if (!v.ok) return setSubError(v.error);
    setSubError(null);
    if (v.value !== tunnel.requestedSubdomain) useTunnelStore.getState().updateTunnel(tunnel.id, { requestedSubdomain: v.value });
    setSub(v.value);
  };
  const toggle = () => {
    setStartError(null);
    const rt = useTunnelRuntimeStore.getState();
    if (active) void rt.stop(tunnel.id);
    else rt.start(tunnel.id).catch((err: unknown) => setStartError(err instanceof Error ? err.message : String(err)));
  };

  return (
    <Box sx={{ px: 2, pt: 1.5, pb: 1, borderBottom: '1px solid var(--color-border)', display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5 }}>
        <StatusDot status={status?.status} />
        <InputBase
          value={name}
          onChange={(e) => setName(e.target.value)}
          onBlur={commitName}
          onKeyDown={(e) => e.key === 'Enter' && (e.target as HTMLInputElement).blur()}
          inputProps={{ 'aria-label': 'Tunnel name' }}
          sx={{ fontSize: 'var(--text-lg)', fontWeight: 600, minWidth: 120, maxWidth: 320 }}
        />
        <Typography sx={{ color: look.colour, fontSize: 'var(--text-sm)', fontWeight: 600 }}>{look.label}</Typography>
        {status?.message && (status.status === 'error' || status.status === 'reconnecting') && (
          <Typography title={status.message} noWrap sx={{ color: look.colour, fontSize: 'var(--text-sm)', maxWidth: 260 }}>
            {status.message}
          </Typography>
        )}
        <Box sx={{ flex: 1 }} />
        <Tooltip title={signedIn ? '' : 'Sign in to share'}>
          <span>
            {active ? (
              <Button variant="outlined" color="error" size="small" startIcon={<Square size={14} />} onClick={toggle}>
                {status?.status === 'connecting' || status?.status === 'reconnecting' ? look.label : 'Stop'}
              </Button>
            ) : (
              <Button variant="contained" size="small" startIcon={<Play size={14} />} disabled={!signedIn} onClick={toggle}>
                Start
              </Button>
            )}
          </span>
        </Tooltip>
      </Box>
      {startError && <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }}>{startError}</Typography>}
      <Box sx={{ display: 'flex', gap: 2, alignItems: 'flex-start' }}>
        <TextField
          label="Local target"
          size="small"
          value={target}
          disabled={active}
          onChange={(e) => setTarget(e.target.value)}
          onBlur={commitTarget}
          error={!!targetError}
          helperText={targetError ?? 'host:port, e.g. localhost:3000'}
          sx={{ width: 260 }}
        />
        <TextField
          label="Subdomain (optional)"
          size="small"
          value={shownSub}
          disabled={active}
          onChange={(e) => setSub(e.target.value)}
          onBlur={commitSub}
          error={!!subError}
          sx={{
            width: 420,
            '& .MuiInputBase-input.Mui-disabled': live ? { WebkitTextFillColor: 'var(--color-text-primary)', color: 'var(--color-text-primary)', fontFamily: 'var(--font-mono)' } : {},
          }}
          slotProps={{
            input: {
              endAdornment: (
                <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)', whiteSpace: 'nowrap' }}>
                  {PUBLIC_SUFFIX}
                  {online && status?.publicUrl && (
                    <Tooltip title={copied ? 'Copied' : 'Copy public URL'}>
                      <IconButton
                        size="small"
                        aria-label="Copy public URL"
                        onClick={() => {
                          void navigator.clipboard?.writeText(status.publicUrl ?? '').catch(() => {});
                          setCopied(true);
                          setTimeout(() => setCopied(false), 1200);
                        }}
                      >
                        <Copy size={14} />
                      </IconButton>
                    </Tooltip>
                  )}
                </Box>
              ),
            },
          }}
          helperText={
            subError ?? (
              <>
                Leave empty for a random subdomain.{' '}
                <Link component="button" type="button" onClick={() => setDialog(true)} sx={{ fontSize: 'inherit', verticalAlign: 'baseline' }}>
                  Reserved subdomains…
                </Link>
              </>
            )
          }
        />
      </Box>
      <ReservedSubdomainsDialog
        open={dialog}
        onClose={() => setDialog(false)}
        onUse={
          active
            ? undefined
            : (nameOf) => {
                if (nameOf !== tunnel.requestedSubdomain) useTunnelStore.getState().updateTunnel(tunnel.id, { requestedSubdomain: nameOf });
                setSub(nameOf);
                setSubError(null);
                setDialog(false);
              }
        }
      />
    </Box>
  );
}
