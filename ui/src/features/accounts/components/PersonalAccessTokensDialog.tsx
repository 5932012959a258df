import { useEffect, useRef, useState } from 'react';
import {
  Box,
  Button,
  Chip,
  CircularProgress,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  IconButton,
  InputAdornment,
  Radio,
  RadioGroup,
  TextField,
  Typography,
} from '@mui/material';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { Check, Copy, Trash2 } from 'lucide-react';
import { writeText } from '@/platform/clipboard';
import { useAppAuthStore } from '../useAppAuthStore';
import { useServerCapability } from '../useServerInfoStore';
import {
  formatTokenDate,
  personalTokensService,
  type CreatedToken,
  type PersonalAccessToken,
} from '../personalTokensService';

const code = { fontFamily: 'var(--font-mono)', fontSize: '0.92em', px: 0.5, borderRadius: 0.5, bgcolor: 'action.hover' };

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// A reload that ends after the dialog closed is shown at the next opening
// (of the same account: another account's tokens are never shown).
const lastLists = new Map<string, PersonalAccessToken[]>();
const lastList = (accountId: string | null) => (accountId ? (lastLists.get(accountId) ?? null) : null);
const keepList = (accountId: string | null, tokens: PersonalAccessToken[] | null) => {
  if (accountId && tokens) lastLists.set(accountId, tokens);
};

export function PersonalAccessTokensDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const activeAccountId = useAppAuthStore((s) => s.activeAccountId);
  const hasPat = useServerCapability(activeAccountId, 'pat');
  const [list, setList] = useState<PersonalAccessToken[] | null>(() => lastList(activeAccountId));
  const [listError, setListError] = useState<string | null>(null);
  const [revoking, setRevoking] = useState<string | null>(null);
  const [formShown, setFormShown] = useState(false);
  const [name, setName] = useState('');
  const [scope, setScope] = useState('read_write');
  const [days, setDays] = useState('90');
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const [created, setCreated] = useState<CreatedToken | null>(null);
  const [copied, setCopied] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const reload = (accountId: string | null) => {
    setListError(null);
    personalTokensService
      .list()
      .then((tokens) => {
        keepList(accountId, tokens);
        if (mounted.current && useAppAuthStore.getState().activeAccountId === accountId) setList(tokens);
      })
      .catch((err: unknown) => mounted.current && setListError(errorText(err)));
  };

  useEffect(() => {
    if (!open) return;
    setFormShown(false);
    setCreated(null);
    setName('');
    setScope('read_write');
    setDays('90');
    setCreateError(null);
    setList(lastList(activeAccountId));
    reload(activeAccountId);
  }, [open, activeAccountId]);

  const create = async () => {
    if (creating || !name.trim()) return;
    setCreating(true);
    setCreateError(null);
    try {
      setCreated(await personalTokensService.create(name, scope, days));
      reload(activeAccountId);
    } catch (err) {
      setCreateError(errorText(err));
    } finally {
      setCreating(false);
    }
  };

  const revoke = async (id: string) => {
    setRevoking(id);
    try {
      await personalTokensService.revoke(id);
      setList((l) => {
        const next = l ? l.filter((t) => t.id !== id) : l;
        keepList(activeAccountId, next);
        return next;
      });
    } catch (err) {
      setListError(errorText(err));
    } finally {
      setRevoking(null);
    }
  };

  const copy = async () => {
    if (!created) return;
    try {
      await writeText(created.token);
      setCopied(true);
      setTimeout(() => mounted.current && setCopied(false), 1500);
    } catch {
      /* the clipboard refused: nothing to show */
    }
  };

  let content: React.ReactNode;
  let actions: React.ReactNode;
  const newTokenButton = (
    <Tooltip title={hasPat ? '' : 'Not available on this server'}>
      <span>
        <Button variant="contained" disabled={!hasPat} onClick={() => setFormShown(true)}>
          New token
        </Button>
      </span>
    </Tooltip>
  );

  if (created) {
    content = (
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
        <Typography>
          Copy this token now — it won't be shown again. Use it as{' '}
          <Box component="code" sx={code}>
            BREVANE_TOKEN
          </Box>{' '}
          for{' '}
          <Box component="code" sx={code}>
            brevane run
          </Box>{' '}
          in CI, or anywhere else that accepts a Brevane access token.
        </Typography>
        <TextField
          value={created.token}
          size="small"
          fullWidth
          slotProps={{
            input: {
              readOnly: true,
              sx: { fontFamily: 'var(--font-mono)' },
              endAdornment: (
                <InputAdornment position="end">
                  <Tooltip title={copied ? 'Copied' : 'Copy'}>
                    <IconButton size="small" aria-label={copied ? 'Copied' : 'Copy'} onClick={() => void copy()}>
                      {copied ? <Check size={16} /> : <Copy size={16} />}
                    </IconButton>
                  </Tooltip>
                </InputAdornment>
              ),
            },
          }}
        />
      </Box>
    );
    actions = (
      <Button variant="contained" onClick={onClose}>
        Done
      </Button>
    );
  } else if (formShown) {
    content = (
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2, pt: 1 }}>
        <TextField
          label="Name"
          autoFocus
          size="small"
          placeholder="e.g. GitHub Actions"
          value={name}
          disabled={creating}
          onChange={(e) => setName(e.target.value)}
        />
        <Box>
          <Typography variant="caption" sx={{ color: 'text.secondary' }}>
            Scope
          </Typography>
          <RadioGroup row value={scope} onChange={(e) => setScope(e.target.value)}>
            <FormControlLabel value="read_write" control={<Radio size="small" />} label="Read & write" disabled={creating} />
            <FormControlLabel value="read" control={<Radio size="small" />} label="Read-only" disabled={creating} />
          </RadioGroup>
        </Box>
        <TextField
          label="Expires in (days)"
          type="number"
          size="small"
          placeholder="Leave empty for no expiry"
          value={days}
          disabled={creating}
          onChange={(e) => setDays(e.target.value)}
        />
        {createError && (
          <Typography variant="caption" sx={{ color: 'error.main' }}>
            {createError}
          </Typography>
        )}
      </Box>
    );
    actions = (
      <>
        <Button disabled={creating} onClick={() => setFormShown(false)}>
          Cancel
        </Button>
        <Button variant="contained" disabled={creating || !name.trim()} onClick={() => void create()}>
          {creating ? <CircularProgress size={16} color="inherit" /> : 'Create token'}
        </Button>
      </>
    );
  } else {
    if (list === null) {
      content = (
        <Box sx={{ display: 'flex', justifyContent: 'center', py: 4 }}>
          {listError ? (
            <Typography sx={{ color: 'error.main' }}>{listError}</Typography>
          ) : (
            <CircularProgress size={24} />
          )}
        </Box>
      );
    } else if (list.length === 0) {
      content = (
        <Box sx={{ textAlign: 'center', py: 3 }}>
          {listError && <Typography sx={{ color: 'error.main', mb: 1 }}>{listError}</Typography>}
          <Typography sx={{ fontWeight: 600 }}>No personal access tokens</Typography>
          <Typography sx={{ color: 'text.secondary', mt: 0.5 }}>
            Create one to authenticate brevane run or another CLI tool in CI without an interactive login.
          </Typography>
        </Box>
      );
    } else {
      content = (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
          {listError && <Typography sx={{ color: 'error.main' }}>{listError}</Typography>}
          {list.map((t) => (
            <Box
              key={t.id}
              data-testid="pat-row"
              sx={{ display: 'flex', alignItems: 'center', gap: 1, p: 1.25, border: 1, borderColor: 'divider', borderRadius: 1 }}
            >
              <Box sx={{ flex: 1, minWidth: 0 }}>
                <Typography noWrap>
                  <b>{t.name}</b>{' '}
                  <Box component="span" sx={{ fontFamily: 'var(--font-mono)', color: 'text.secondary' }}>
                    {t.prefix}…
                  </Box>
                </Typography>
                <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mt: 0.5 }}>
                  <Chip size="small" variant="outlined" label={t.scope === 'read_write' ? 'read & write' : 'read-only'} />
                  <Typography variant="caption" sx={{ color: 'text.secondary' }}>
                    {`expires ${formatTokenDate(t.expiresAt)} · last used ${formatTokenDate(t.lastUsedAt)}`}
                  </Typography>
                </Box>
              </Box>
              <Tooltip title="Revoke">
                <span>
                  <IconButton
                    color="error"
                    size="small"
                    aria-label="Revoke"
                    disabled={revoking === t.id}
                    onClick={() => void revoke(t.id)}
                  >
                    {revoking === t.id ? <CircularProgress size={16} color="inherit" /> : <Trash2 size={16} />}
                  </IconButton>
                </span>
              </Tooltip>
            </Box>
          ))}
        </Box>
      );
    }
    actions = (
      <>
        <Button onClick={onClose}>Close</Button>
        {newTokenButton}
      </>
    );
  }

  return (
    <Dialog open={open} onClose={creating ? undefined : onClose} fullWidth maxWidth="sm">
      <DialogTitle>Personal access tokens</DialogTitle>
      <DialogContent>{content}</DialogContent>
      <DialogActions sx={{ px: 3, pb: 2 }}>{actions}</DialogActions>
    </Dialog>
  );
}
