import { useCallback, useEffect, useState } from 'react';
import { Box, Button, Chip, CircularProgress, TextField, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { EmptyState } from '@/components/EmptyState';
import type { CheckResult, VerifiedTargetRecord } from '../api';
import { useVerifiedTargetsStore } from '../useVerifiedTargetsStore';
import { InstructionsView } from './Instructions';
import { NOT_FOUND_YET } from './VerifyDialog';

const text = (err: unknown) => (err instanceof Error ? err.message : String(err));
const verifiedOn = (v: string | number) => new Date(v).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });

export function VerifiedTargetsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const store = useVerifiedTargetsStore.getState;
  const [input, setInput] = useState('');
  const [records, setRecords] = useState<VerifiedTargetRecord[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [pending, setPending] = useState<CheckResult | null>(null);
  const [pendingError, setPendingError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [deleting, setDeleting] = useState<string | null>(null);

  const reload = useCallback(async () => {
    try {
      setRecords(await store().list());
      setListError(null);
    } catch (err) {
      setListError(text(err));
      setRecords([]);
    }
  }, [store]);

  useEffect(() => {
    if (!open) return;
    setInput('');
    setPending(null);
    setCheckError(null);
    setRecords(null);
    void reload();
  }, [open, reload]);

  const check = async () => {
    const target = input.trim();
    if (!target || busy) return;
    setBusy(true);
    setCheckError(null);
    try {
      const r = await store().check(target);
      if (r.exempt || r.verified) {
        setInput('');
        setPending(null);
        await reload();
      } else setPending(r);
    } catch (err) {
      setCheckError(text(err));
    } finally {
      setBusy(false);
    }
  };

  const verifyPending = async () => {
    if (!pending?.id) return;
    setBusy(true);
    try {
      const r = await store().verify(pending.id, pending.host);
      if (r.verified) {
        setPending(null);
        setInput('');
        await reload();
      } else setPendingError(r.error || NOT_FOUND_YET);
    } catch (err) {
      setPendingError(text(err));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (id: string) => {
    setDeleting(id);
    try {
      await store().remove(id);
      setRecords((rs) => (rs ?? []).filter((r) => r.id !== id));
    } catch (err) {
      setListError(text(err));
    } finally {
      setDeleting(null);
    }
  };

  return (
    <AppDialog open={open} onClose={onClose} title="Verified targets" width="md" footer={<Button onClick={onClose}>Close</Button>}>
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        <Typography variant="body2" sx={{ color: 'var(--color-text-secondary)' }}>
          Verification is per account: each user proves ownership separately, since the records (verified_targets) are scoped by user id on the
          server, with a unique host per account — a teammate who load-tests the same domain verifies it again.
        </Typography>
        <Box sx={{ display: 'flex', gap: 1 }}>
          <TextField
            label="Domain or IP"
            size="small"
            fullWidth
            value={input}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && void check()}
          />
          <Button variant="contained" disabled={!input.trim() || busy} onClick={() => void check()}>
            Check
          </Button>
        </Box>
        {checkError && <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }}>{checkError}</Typography>}
        {pending && (
          <Box sx={{ border: '1px solid var(--color-border)', borderRadius: 'var(--radius-md)', p: 1.5, display: 'flex', flexDirection: 'column', gap: 1 }}>
            <InstructionsView host={pending.host} instructions={pending.instructions} />
            {pendingError && <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }}>{pendingError}</Typography>}
            <Box>
              <Button variant="contained" size="small" disabled={busy || !pending.id} onClick={() => void verifyPending()}>
                Verify now
              </Button>
            </Box>
          </Box>
        )}
        {listError && <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }}>{listError}</Typography>}
        {records === null ? (
          <CircularProgress size={20} />
        ) : records.length === 0 ? (
          <EmptyState title="No verified targets yet" description="Check a domain or IP above to start proving ownership before load-testing it." sx={{ height: 'auto', py: 3 }} />
        ) : (
          <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }} role="list" aria-label="Verified targets">
            {records.map((r) => (
              <Box key={r.id} role="listitem" sx={{ display: 'flex', alignItems: 'center', gap: 1, p: 1, border: '1px solid var(--color-border)', borderRadius: 'var(--radius-sm)' }}>
                <Box sx={{ flex: 1, minWidth: 0 }}>
                  <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
                    <b>{r.host}</b>
                    <Chip size="small" label={r.kind} variant="outlined" />
                    <Chip
                      size="small"
                      variant="outlined"
                      label={r.verifiedAt ? 'verified' : 'not verified'}
                      sx={{ color: r.verifiedAt ? 'var(--color-status-success)' : 'var(--color-status-warning)' }}
                    />
                  </Box>
                  <Typography variant="caption" sx={{ color: 'var(--color-text-muted)' }}>
                    {r.verifiedAt ? `verified ${verifiedOn(r.verifiedAt)}` : r.lastError || 'not yet verified'}
                  </Typography>
                </Box>
                {!r.verifiedAt && (
                  <Button size="small" onClick={() => void store().verify(r.id, r.host).then(reload, () => {})}>
                    Verify now
                  </Button>
                )}
                <Button size="small" color="error" disabled={deleting === r.id} onClick={() => void remove(r.id)} startIcon={deleting === r.id ? <CircularProgress size={12} /> : undefined}>
                  Delete
                </Button>
              </Box>
            ))}
          </Box>
        )}
      </Box>
    </AppDialog>
  );
}
