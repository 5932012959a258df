import { useEffect, useState } from 'react';
import { Box, Button, CircularProgress, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { useActiveAccount, useServerCapability } from '@/features/accounts';
import type { CheckResult } from '../api';
import { hostOf } from '../model/hosts';
import { useVerifiedTargetsStore } from '../useVerifiedTargetsStore';
import { InstructionsView } from './Instructions';

// Before a run against public hosts: every one of them is checked with the
// team server, and the run starts only once all are verified or exempt.

export const NOT_FOUND_YET = 'Verification failed — no matching DNS TXT record or well-known file found yet.';

interface Pending {
  target: string;
  result: CheckResult;
  error?: string;
}

export function VerifyDialog({ targets, open, onClose, onVerified }: { targets: string[]; open: boolean; onClose: () => void; onVerified: () => void }) {
  const account = useActiveAccount();
  const offered = useServerCapability(account?.id ?? null, 'verified_targets');
  const [checking, setChecking] = useState(false);
  const [verifying, setVerifying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending[]>([]);
  const key = targets.join('\n');

  useEffect(() => {
    if (!open || !offered) return;
    let live = true;
    setPending([]);
    setError(null);
    setChecking(true);
    void (async () => {
      try {
        const left: Pending[] = [];
        for (const target of targets) {
          const result = await useVerifiedTargetsStore.getState().check(target);
          if (!result.exempt && !result.verified) left.push({ target, result });
        }
        if (!live) return;
        if (left.length === 0) onVerified();
        else setPending(left);
      } catch (err) {
        if (live) setError(err instanceof Error ? err.message : String(err));
      } finally {
        if (live) setChecking(false);
      }
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, key, offered]);

  const verifyNow = async () => {
    setVerifying(true);
    const left: Pending[] = [];
    for (const p of pending) {
      try {
        const r = await useVerifiedTargetsStore.getState().verify(p.result.id!, p.result.host || hostOf(p.target));
        if (!r.verified) left.push({ ...p, error: r.error || NOT_FOUND_YET });
      } catch (err) {
        left.push({ ...p, error: err instanceof Error ? err.message : String(err) });
      }
    }
    setVerifying(false);
    setPending(left);
    if (left.length === 0) onVerified();
  };

  return (
    <AppDialog
      open={open}
      onClose={onClose}
      title="Verify target ownership"
      width="sm"
      footer={
        <>
          <Button variant="outlined" onClick={onClose}>
            Cancel
          </Button>
          <Button
            variant="contained"
            disabled={!offered || checking || verifying || pending.length === 0 || pending.some((p) => !p.result.id)}
            onClick={() => void verifyNow()}
            startIcon={verifying ? <CircularProgress size={14} /> : undefined}
          >
            Verify now
          </Button>
        </>
      }
    >
      {!offered ? (
        <Typography variant="body2">
          Domain verification isn't available on this server — not present in its discovery capabilities. Ask the team server's administrator to
          upgrade it, or load-test a local target instead.
        </Typography>
      ) : (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
          {targets.length > 1 && (
            <Typography variant="body2" sx={{ color: 'var(--color-text-secondary)' }}>
              Targets of this run: {[...new Set(targets.map(hostOf))].join(', ')}
            </Typography>
          )}
          {checking && <CircularProgress size={20} aria-label="Checking" />}
          {error && <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }}>{error}</Typography>}
          {pending.map((p) => (
            <Box key={p.target} sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
              <InstructionsView host={p.result.host || hostOf(p.target)} instructions={p.result.instructions} />
              {p.error && <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }}>{p.error}</Typography>}
            </Box>
          ))}
        </Box>
      )}
    </AppDialog>
  );
}
