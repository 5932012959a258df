import { useCallback, useEffect, useState } from 'react';
import { Box, Button, Chip, IconButton, Table, TableBody, TableCell, TableContainer, TableHead, TableRow, TextField, Tooltip, Typography } from '@mui/material';
import { Pencil, Trash2 } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { useAppAuthStore } from '@/features/accounts';
import { cookieService } from '../cookieService';
import type { CookieRecord } from '../api';

// The cookie jar of the signed-in account: which domains may store cookies,
// and the live cookies of the request's host (or of a typed domain).

export function normalizeAllowedDomain(text: string): string {
  return text.trim().toLowerCase().replace(/^\.+/, '');
}

const mono = { fontFamily: 'var(--font-mono)', fontSize: 'var(--text-sm)' };

export function CookiesDialog({ open, onClose, requestHost }: { open: boolean; onClose: () => void; requestHost?: string | null }) {
  const accountId = useAppAuthStore((s) => s.activeAccountId ?? null);
  const [domains, setDomains] = useState<string[]>([]);
  const [draft, setDraft] = useState('');
  const [filter, setFilter] = useState('');
  const [cookies, setCookies] = useState<CookieRecord[]>([]);
  const [editing, setEditing] = useState<{ domain: string; name: string; path: string; value: string } | null>(null);

  const loadCookies = useCallback(() => {
    const domain = filter.trim() || requestHost || null;
    cookieService.getCookies(domain, accountId).then(
      (list) => setCookies(Array.isArray(list) ? list : []),
      () => setCookies([]),
    );
  }, [filter, requestHost, accountId]);

  useEffect(() => {
    if (!open) return;
    cookieService.getCookieAllowedDomains(accountId).then(
      (list) => setDomains(Array.isArray(list) ? list : []),
      () => setDomains([]),
    );
    loadCookies();
  }, [open, accountId, loadCookies]);

  const saveDomains = (next: string[]) => {
    setDomains(next);
    cookieService.setCookieAllowedDomains(next, accountId).catch(() => {});
  };
  const add = () => {
    const d = normalizeAllowedDomain(draft);
    if (!d) return;
    if (!domains.includes(d)) saveDomains([...domains, d]);
    setDraft('');
  };
  const save = () => {
    if (!editing) return;
    cookieService.updateCookie(editing.domain, editing.name, editing.path, editing.value, null, accountId).then(
      () => {
        setEditing(null);
        loadCookies();
      },
      () => {},
    );
  };
  const isEditing = (c: CookieRecord) => editing && editing.domain === c.domain && editing.name === c.name && editing.path === c.path;

  return (
    <AppDialog open={open} onClose={onClose} title="Cookies" width="md" footer={<Button onClick={onClose}>Close</Button>}>
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1, mb: 3 }}>
        <Typography sx={{ fontSize: 'var(--text-sm)', color: 'text.secondary' }}>
          Allowed domains (cookies from responses are saved only for these domains; empty = save for all)
        </Typography>
        <Box sx={{ display: 'flex', gap: 1 }}>
          <TextField
            size="small"
            placeholder="example.com"
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && add()}
            slotProps={{ htmlInput: { 'aria-label': 'Allowed domain' } }}
          />
          <Button variant="outlined" onClick={add}>
            Add
          </Button>
        </Box>
        <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap' }}>
          {domains.map((d, i) => (
            <Chip
              key={`${d}-${i}`}
              size="small"
              label={d}
              onDelete={() => saveDomains(domains.filter((x) => x !== d))}
              deleteIcon={<span aria-label={`Remove ${d}`} role="button">✕</span>}
            />
          ))}
        </Box>
      </Box>
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
        <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>Cookies</Typography>
        <Box sx={{ display: 'flex', gap: 1 }}>
          <TextField
            size="small"
            fullWidth
            placeholder="Filter by domain (empty = current request host or all)"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            slotProps={{ htmlInput: { 'aria-label': 'Filter by domain' } }}
          />
          <Button variant="outlined" onClick={loadCookies}>
            Refresh
          </Button>
        </Box>
        <TableContainer sx={{ maxHeight: 320, border: '1px solid var(--color-border)', borderRadius: 1 }}>
          <Table stickyHeader size="small" aria-label="Cookies">
            <TableHead>
              <TableRow>
                {['Domain', 'Name', 'Path', 'Value', 'Actions'].map((h) => (
                  <TableCell key={h}>{h}</TableCell>
                ))}
              </TableRow>
            </TableHead>
            <TableBody>
              {cookies.length === 0 ? (
                <TableRow>
                  <TableCell colSpan={5} sx={{ color: 'text.secondary', textAlign: 'center' }}>
                    No cookies. Send a request to receive Set-Cookie, or add allowed domains above.
                  </TableCell>
                </TableRow>
              ) : (
                cookies.map((c) => (
                  <TableRow key={c.id}>
                    <TableCell sx={mono}>{c.domain}</TableCell>
                    <TableCell sx={mono}>{c.name}</TableCell>
                    <TableCell sx={mono}>{c.path || '/'}</TableCell>
                    <TableCell sx={{ maxWidth: 220 }}>
                      {isEditing(c) ? (
                        <TextField
                          size="small"
                          autoFocus
                          value={editing!.value}
                          onChange={(e) => setEditing({ ...editing!, value: e.target.value })}
                          onKeyDown={(e) => e.key === 'Enter' && save()}
                          slotProps={{ htmlInput: { 'aria-label': 'Cookie value' } }}
                        />
                      ) : (
                        <Tooltip title={c.value}>
                          <Box sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{c.value || '—'}</Box>
                        </Tooltip>
                      )}
                    </TableCell>
                    <TableCell>
                      {isEditing(c) ? (
                        <Box sx={{ display: 'flex', gap: 0.5 }}>
                          <Button size="small" onClick={save}>
                            Save
                          </Button>
                          <Button size="small" onClick={() => setEditing(null)}>
                            Cancel
                          </Button>
                        </Box>
                      ) : (
                        <Box sx={{ display: 'flex' }}>
                          <IconButton size="small" aria-label="Edit" onClick={() => setEditing({ domain: c.domain, name: c.name, path: c.path, value: c.value })}>
                            <Pencil size={14} />
                          </IconButton>
                          <IconButton
                            size="small"
                            aria-label="Delete"
                            onClick={() =>
                              cookieService.deleteCookie(c.domain, c.name, c.path || '/', accountId).then(loadCookies, () => {})
                            }
                          >
                            <Trash2 size={14} />
                          </IconButton>
                        </Box>
                      )}
                    </TableCell>
                  </TableRow>
                ))
              )}
            </TableBody>
          </Table>
        </TableContainer>
      </Box>
    </AppDialog>
  );
}
