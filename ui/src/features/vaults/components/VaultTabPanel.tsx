import { useCallback, useEffect, useState } from 'react';
import { Alert, Box, Button, CircularProgress, IconButton, TextField, Tooltip, Typography } from '@mui/material';
import { Eye, EyeOff, RefreshCw, Trash2 } from 'lucide-react';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { registerTabSaveHandler } from '@/stores/requestTabs/useRequestTabsStore';
import { showNotification } from '@/stores/useNotificationStore';
import type { VaultMeta } from '../api';
import { kindDef, maskValue, newRow, rowsToSecrets, withTrailingRow, type SecretRow } from '../model/kinds';
import { useVaultDialogs } from '../useVaultDialogs';
import { VaultEndpointNotAllowedError, useVaultStore } from '../useVaultStore';
import { ImportKeyDialog, RecoveryKeyDialog } from './RecoveryKeyDialogs';
import { VaultDialog } from './VaultDialog';

const mono = { fontFamily: 'var(--font-mono)', fontSize: 'var(--text-sm)' };
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function VaultTabPanel({ tab }: TabPanelProps) {
  const vaultId = typeof tab.meta?.vaultId === 'string' ? tab.meta.vaultId : '';
  const vault = useVaultStore((s) => s.vaults.find((v) => v.id === vaultId));
  if (!vault)
    return (
      <Box sx={{ p: 4 }}>
        <Typography sx={{ color: 'var(--color-text-muted)' }}>Vault not found. It may have been deleted.</Typography>
      </Box>
    );
  return (
    <>
      {vault.kind === 'local' ? <LocalVault key={vault.id} tabId={tab.id} vault={vault} /> : <OutsideVault key={vault.id} vault={vault} />}
      <VaultDialog />
    </>
  );
}

function Header({ vault, children }: { vault: VaultMeta; children?: React.ReactNode }) {
  const openEdit = useVaultDialogs((s) => s.openEdit);
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, px: 3, py: 2, borderBottom: '1px solid var(--color-border)' }}>
      <Typography sx={{ fontSize: 'var(--text-lg)', fontWeight: 600 }}>{vault.name}</Typography>
      <Typography
        component="span"
        sx={{ fontSize: 'var(--text-xs)', px: 1, py: '2px', borderRadius: 'var(--radius-sm)', border: '1px solid var(--color-border)', color: 'var(--color-text-muted)' }}
      >
        {kindDef(vault.kind).label}
      </Typography>
      <Box sx={{ flex: 1 }} />
      <Button variant="outlined" size="small" onClick={() => openEdit(vault)}>
        Edit
      </Button>
      {children}
    </Box>
  );
}

function RevealButton({ shown, onToggle }: { shown: boolean; onToggle: () => void }) {
  return (
    <Tooltip title={shown ? 'Hide' : 'Reveal'}>
      <IconButton size="small" aria-label={shown ? 'Hide' : 'Reveal'} onClick={onToggle}>
        {shown ? <EyeOff size={15} /> : <Eye size={15} />}
      </IconButton>
    </Tooltip>
  );
}

const headCell = { fontSize: 'var(--text-xs)', fontWeight: 600, letterSpacing: '0.04em', color: 'var(--color-text-muted)' };

function LocalVault({ tabId, vault }: { tabId: string; vault: VaultMeta }) {
  const [rows, setRows] = useState<SecretRow[]>(() => withTrailingRow([]));
  const [shown, setShown] = useState<Record<string, boolean>>({});
  // Saving is allowed only once the stored secrets were read: saving the
  // empty table of a vault that failed to load would replace its secrets.
  const [state, setState] = useState<'loading' | 'loaded' | 'missing-key' | 'failed'>('loading');
  const [loadError, setLoadError] = useState('');
  const [saving, setSaving] = useState(false);
  const [showKey, setShowKey] = useState(false);
  const [importing, setImporting] = useState(false);

  const load = useCallback(() => {
    setState('loading');
    useVaultStore
      .getState()
      .getLocalSecrets(vault.id)
      .then((secrets) => {
        setRows(withTrailingRow(Object.entries(secrets).map(([key, value]) => ({ ...newRow(), key, value }))));
        setState('loaded');
      })
      .catch((e: unknown) => {
        if (message(e).includes('vault key not found')) setState('missing-key');
        else {
          setLoadError(message(e));
          setState('failed');
        }
        setRows(withTrailingRow([]));
      });
  }, [vault.id]);
  useEffect(load, [load]);

  const save = useCallback(async () => {
    if (state !== 'loaded') {
      showNotification('This vault cannot be saved until its secrets have loaded.', 'warning');
      return;
    }
    setSaving(true);
    try {
      await useVaultStore.getState().saveLocalSecrets(vault.id, rowsToSecrets(rows));
      showNotification('Vault saved.', 'success');
    } catch (e) {
      showNotification(`Could not save the vault: ${message(e)}`, 'error');
    } finally {
      setSaving(false);
    }
  }, [rows, state, vault.id]);
  useEffect(() => registerTabSaveHandler(tabId, save), [tabId, save]);

  const change = (id: string, patch: Partial<SecretRow>) => setRows((rs) => withTrailingRow(rs.map((r) => (r.id === id ? { ...r, ...patch } : r))));

  return (
    <Box sx={{ height: '100%', overflow: 'auto' }}>
      <Header vault={vault}>
        <Button variant="outlined" size="small" onClick={() => setShowKey(true)}>
          Show recovery key
        </Button>
        <Button variant="contained" size="small" disabled={saving || state !== 'loaded'} onClick={() => void save()}>
          Save
        </Button>
      </Header>
      <Box sx={{ px: 3, py: 2, display: 'flex', flexDirection: 'column', gap: 1.5, maxWidth: 960 }}>
        {state === 'missing-key' && (
          <Alert severity="warning" action={<Button size="small" onClick={() => setImporting(true)}>Import key</Button>}>
            Recovery key missing — import your key to unlock this vault
          </Alert>
        )}
        {state === 'failed' && (
          <Alert severity="error">
            The vault&apos;s secrets could not be read, so it cannot be saved now.
            {loadError && <Box sx={{ mt: 0.5, overflowWrap: 'anywhere' }}>{loadError}</Box>}
          </Alert>
        )}
        <Typography variant="body2" sx={{ color: 'var(--color-text-muted)' }}>
          Secret values are encrypted at rest and masked here by default.
        </Typography>
        {state === 'loading' ? (
          <CircularProgress size={20} />
        ) : (
          <Box role="table" aria-label="Vault secrets" sx={{ display: 'grid', gridTemplateColumns: '1fr 2fr 72px', gap: 1, alignItems: 'center' }}>
            <Typography role="columnheader" sx={headCell}>KEY</Typography>
            <Typography role="columnheader" sx={headCell}>VALUE</Typography>
            <span />
            {rows.map((r) => {
              const isShown = !!shown[r.id];
              const filled = r.key.trim() !== '' || r.value.trim() !== '';
              return [
                <TextField
                  key={`${r.id}-k`}
                  size="small"
                  placeholder="SECRET_KEY"
                  value={r.key}
                  disabled={state !== 'loaded'}
                  onChange={(e) => change(r.id, { key: e.target.value })}
                  slotProps={{ input: { sx: mono }, htmlInput: { 'aria-label': 'Secret key' } }}
                />,
                <TextField
                  key={`${r.id}-v`}
                  size="small"
                  placeholder="value"
                  // Masked values are read-only: typing into the bullets must never store them.
                  value={isShown || r.value === '' ? r.value : maskValue(r.value)}
                  disabled={state !== 'loaded'}
                  onChange={(e) => (isShown || r.value === '' ? change(r.id, { value: e.target.value }) : undefined)}
                  onFocus={() => r.value === '' && setShown((s) => ({ ...s, [r.id]: true }))}
                  slotProps={{ input: { sx: mono, readOnly: !(isShown || r.value === '') }, htmlInput: { 'aria-label': 'Secret value' } }}
                />,
                <Box key={`${r.id}-a`} sx={{ display: 'flex' }}>
                  <RevealButton shown={isShown} onToggle={() => setShown((s) => ({ ...s, [r.id]: !isShown }))} />
                  {filled && (
                    <Tooltip title="Delete">
                      <IconButton size="small" aria-label="Delete secret" onClick={() => setRows((rs) => withTrailingRow(rs.filter((x) => x.id !== r.id)))}>
                        <Trash2 size={15} />
                      </IconButton>
                    </Tooltip>
                  )}
                </Box>,
              ];
            })}
          </Box>
        )}
      </Box>
      <RecoveryKeyDialog open={showKey} onClose={() => setShowKey(false)} />
      <ImportKeyDialog open={importing} onClose={() => setImporting(false)} onImported={load} />
    </Box>
  );
}

function OutsideVault({ vault }: { vault: VaultMeta }) {
  const [values, setValues] = useState<Record<string, unknown> | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(true);
  const [shown, setShown] = useState<Record<string, boolean>>({});

  const read = useCallback(
    (fresh: boolean) => {
      setBusy(true);
      setError(null);
      const s = useVaultStore.getState();
      (fresh ? s.refreshExternalSecrets(vault.id) : s.getExternalSecrets(vault.id))
        .then(setValues)
        .catch((e: unknown) => {
          setValues(null);
          setError(e);
        })
        .finally(() => setBusy(false));
    },
    [vault.id],
  );
  useEffect(() => read(false), [read, vault.config]);

  const entries = values ? Object.entries(values) : [];
  return (
    <Box sx={{ height: '100%', overflow: 'auto' }}>
      <Header vault={vault} />
      <Box sx={{ px: 3, py: 2, display: 'flex', flexDirection: 'column', gap: 1.5, maxWidth: 960 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <Typography sx={{ fontWeight: 600 }}>Secrets</Typography>
          <Tooltip title="Refresh">
            <span>
              <IconButton size="small" aria-label="Refresh" disabled={busy} onClick={() => read(true)}>
                <RefreshCw size={15} />
              </IconButton>
            </span>
          </Tooltip>
          {busy && <CircularProgress size={16} />}
        </Box>
        {error instanceof VaultEndpointNotAllowedError ? (
          <Alert
            severity="warning"
            action={
              <Button
                size="small"
                onClick={() => {
                  useVaultStore.getState().allowEndpoint(vault.id);
                  read(true);
                }}
              >
                Allow
              </Button>
            }
          >
            {`This vault's address is ${error.endpoint}, which this device has not used with it before. Send the stored credential there?`}
          </Alert>
        ) : error ? (
          <Alert severity="error">{message(error)}</Alert>
        ) : values && entries.length === 0 ? (
          <Typography variant="body2" sx={{ color: 'var(--color-text-muted)' }}>
            No secrets found.
          </Typography>
        ) : values ? (
          <Box role="table" aria-label="Vault secrets" sx={{ display: 'grid', gridTemplateColumns: '1fr 2fr 40px', gap: 1, alignItems: 'center' }}>
            <Typography role="columnheader" sx={headCell}>KEY</Typography>
            <Typography role="columnheader" sx={headCell}>VALUE</Typography>
            <span />
            {entries.map(([k, v]) => {
              const text = typeof v === 'string' ? v : JSON.stringify(v);
              return [
                <Typography key={`${k}-k`} sx={mono}>{k}</Typography>,
                <Typography key={`${k}-v`} sx={{ ...mono, wordBreak: 'break-all' }}>{shown[k] ? text : maskValue(text)}</Typography>,
                <RevealButton key={`${k}-a`} shown={!!shown[k]} onToggle={() => setShown((s) => ({ ...s, [k]: !s[k] }))} />,
              ];
            })}
          </Box>
        ) : null}
      </Box>
    </Box>
  );
}
