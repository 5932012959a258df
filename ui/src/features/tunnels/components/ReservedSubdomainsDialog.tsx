import { useCallback, useEffect, useState } from 'react';
import { Box, Button, Chip, CircularProgress, IconButton, TextField, Typography } from '@mui/material';
import { Trash2 } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { EmptyState } from '@/components/EmptyState';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { apiCall, useAppAuthStore, useServerCapability } from '@/features/accounts';
import { PUBLIC_SUFFIX as SUFFIX } from '../model';
const PATH = '/api/me/share-subdomains';

type Reservation = { id: string; name: string; createdAt: string };

function answerText(data: unknown, fallback: string): string {
  const d = (data ?? {}) as { message?: unknown; error?: unknown };
  if (typeof d.message === 'string' && d.message) return d.message;
  if (typeof d.error === 'string' && d.error) return d.error;
  return fallback;
}

const failure = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The account's reserved share subdomains on the team server. */
export function ReservedSubdomainsDialog({ open, onClose, onUse }: { open: boolean; onClose: () => void; onUse?: (name: string) => void }) {
  const activeAccountId = useAppAuthStore((s) => s.activeAccountId);
  const capable = useServerCapability(activeAccountId, 'share_subdomains');
  const [items, setItems] = useState<Reservation[] | null>(null);
  const [limit, setLimit] = useState<number | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [entry, setEntry] = useState('');
  const [entryError, setEntryError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);

  const load = useCallback(async () => {
    setListError(null);
    try {
      const a = await apiCall<{ items?: Reservation[]; limit?: number }>('GET', PATH);
      if (a.status >= 400) return setListError(answerText(a.data, `Failed to load reservations (${a.status})`));
      setItems(a.data?.items ?? []);
      setLimit(a.data?.limit ?? null);
    } catch (err) {
      setListError(failure(err));
    }
  }, []);

  useEffect(() => {
    if (!open) return;
    setEntry('');
    setEntryError(null);
    void load();
  }, [open, load]);

  const atLimit = items !== null && limit !== null && items.length >= limit;
  const reserve = async () => {
    const name = entry.trim();
    if (!name || sending || atLimit) return;
    setSending(true);
    try {
      const a = await apiCall('POST', PATH, { name });
      if (a.status >= 400) setEntryError(answerText(a.data, `Failed to reserve subdomain (${a.status})`));
      else {
        setEntry('');
        setEntryError(null);
        await load();
      }
    } catch (err) {
      setEntryError(failure(err));
    } finally {
      setSending(false);
    }
  };
  const release = async (r: Reservation) => {
    setBusy(r.id);
    try {
      const a = await apiCall('DELETE', `${PATH}/${encodeURIComponent(r.id)}`);
      if (a.status >= 400) setListError(answerText(a.data, `Failed to release subdomain (${a.status})`));
      else setItems((list) => (list ?? []).filter((x) => x.id !== r.id));
    } catch (err) {
      setListError(failure(err));
    } finally {
      setBusy(null);
    }
  };

  const date = (d: string) => new Date(d).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
  return (
    <AppDialog open={open} onClose={onClose} title="Reserved subdomains" footer={<Button onClick={onClose}>Close</Button>}>
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-muted)' }}>
          Reserve a fixed <code>*{SUFFIX}</code> subdomain so <code>brevane share</code> always uses the same public URL.
        </Typography>
        {items !== null && limit !== null && (
          <Chip
            size="small"
            label={`${items.length} / ${limit} reserved`}
            color={atLimit ? 'warning' : 'default'}
            variant={atLimit ? 'filled' : 'outlined'}
            sx={{ alignSelf: 'flex-start' }}
          />
        )}
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'flex-start' }}>
          <TextField
            size="small"
            placeholder="my-app"
            value={entry}
            disabled={sending || atLimit}
            onChange={(e) => setEntry(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && void reserve()}
            error={!!entryError}
            helperText={entryError ?? undefined}
            sx={{ flex: 1 }}
            slotProps={{
              input: { endAdornment: <Box sx={{ color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)' }}>{SUFFIX}</Box> },
              htmlInput: { 'aria-label': 'Subdomain to reserve' },
            }}
          />
          <Tooltip title={capable ? '' : 'Not available on this server'}>
            <span>
              <Button variant="contained" disabled={sending || atLimit || !entry.trim() || !capable} onClick={() => void reserve()}>
                Reserve
              </Button>
            </span>
          </Tooltip>
        </Box>
        <Box sx={{ minHeight: 120 }}>
          {listError && <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)', mb: 1 }}>{listError}</Typography>}
          {items === null ? (
            !listError && <CircularProgress size={20} />
          ) : items.length === 0 ? (
            <EmptyState title="No reserved subdomains" description="Reserve one above to give brevane share a stable public URL." titleSx={{ fontSize: '1rem' }} />
          ) : (
            <Box component="ul" aria-label="Reserved subdomains" sx={{ listStyle: 'none', m: 0, p: 0, display: 'flex', flexDirection: 'column', gap: 0.5 }}>
              {items.map((r) => (
                <Box component="li" key={r.id} sx={{ display: 'flex', alignItems: 'center', gap: 1, py: 0.5 }}>
                  <Box sx={{ flex: 1 }}>
                    <Typography sx={{ fontWeight: 700, fontFamily: 'var(--font-mono)', fontSize: 'var(--text-sm)' }}>
                      {r.name}
                      {SUFFIX}
                    </Typography>
                    <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>reserved {date(r.createdAt)}</Typography>
                  </Box>
                  {onUse && (
                    <Button size="small" disabled={busy === r.id} onClick={() => onUse(r.name)}>
                      Use
                    </Button>
                  )}
                  <Tooltip title="Release">
                    <span>
                      <IconButton size="small" aria-label="Release" disabled={busy === r.id} onClick={() => void release(r)} sx={{ color: 'var(--color-status-error)' }}>
                        {busy === r.id ? <CircularProgress size={14} /> : <Trash2 size={15} />}
                      </IconButton>
                    </span>
                  </Tooltip>
                </Box>
              ))}
            </Box>
          )}
        </Box>
      </Box>
    </AppDialog>
  );
}
