import { useState } from 'react';
import { Box, Button, TextField, Tooltip, Typography } from '@mui/material';
import { Globe } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { useCopyFlash } from '@/components/useCopyFlash';
import { useMockRuntimeStore } from '../useMockRuntimeStore';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The header's share button, its dialog, and the public URL while the share is open. */
export function ShareControls({ mockId }: { mockId: string }) {
  const runtime = useMockRuntimeStore((s) => s.runtimeByMockId[mockId]);
  const share = useMockRuntimeStore((s) => s.shareByMockId[mockId]);
  const [open, setOpen] = useState(false);
  const [subdomain, setSubdomain] = useState('');
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = runtime?.status === 'running' && runtime.port != null;
  const status = share?.status ?? 'stopped';
  // Only an open share has a URL to hand out and something to stop. One that
  // reconnects says so on the disabled button; one in error has ended and is
  // started anew with "Share".
  if (status === 'online' && share?.publicUrl) {
    return (
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <PublicUrlButton url={share.publicUrl} />
        <Button size="small" variant="outlined" onClick={() => void useMockRuntimeStore.getState().shareStop(mockId)}>
          Stop sharing
        </Button>
      </Box>
    );
  }
  const label = status === 'connecting' ? 'Connecting…' : status === 'reconnecting' ? 'Reconnecting…' : 'Share';
  const start = async () => {
    if (!running || runtime?.port == null) return;
    setPending(true);
    setError(null);
    try {
      await useMockRuntimeStore.getState().shareStart(mockId, runtime.port, subdomain.trim() || undefined);
      setOpen(false);
    } catch (e) {
      setError(message(e));
    } finally {
      setPending(false);
    }
  };
  return (
    <>
      <Tooltip title={running ? 'Publish this mock at a public URL' : 'Start the mock first'}>
        <span>
          <Button
            size="small"
            variant="outlined"
            startIcon={<Globe size={14} />}
            disabled={!running || status === 'connecting' || status === 'reconnecting'}
            onClick={() => {
              setSubdomain('');
              setError(null);
              setOpen(true);
            }}
          >
            {label}
          </Button>
        </span>
      </Tooltip>
      <AppDialog
        open={open}
        onClose={() => setOpen(false)}
        disableClose={pending}
        title="Share this mock publicly"
        footer={
          <>
            <Button disabled={pending} onClick={() => setOpen(false)}>
              Cancel
            </Button>
            <Button variant="contained" disabled={pending} onClick={() => void start()}>
              {pending ? 'Connecting…' : 'Share'}
            </Button>
          </>
        }
      >
        <Typography sx={{ fontSize: 'var(--text-sm)', mb: 2 }}>
          Sharing opens a tunnel from a public URL under the share relay&apos;s domain to this mock&apos;s local port. Anyone with the link can reach it
          while the tunnel is open.
        </Typography>
        <TextField
          fullWidth
          size="small"
          label="Subdomain (optional)"
          placeholder="e.g. my-mock"
          value={subdomain}
          onChange={(e) => setSubdomain(e.target.value)}
          error={!!error}
          helperText={error ?? 'Leave empty to get a randomly-generated subdomain.'}
        />
      </AppDialog>
    </>
  );
}

/** The public URL, without its scheme; a click copies the whole URL. */
function PublicUrlButton({ url }: { url: string }) {
  const { copied, copy } = useCopyFlash();
  return (
    <Tooltip title={copied ? 'Copied' : url}>
      <Button
        size="small"
        onClick={() => copy(url)}
        data-testid="mock-share-url"
        sx={{ textTransform: 'none', fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)' }}
      >
        {url.replace(/^[a-z]+:\/\//, '')}
      </Button>
    </Tooltip>
  );
}
