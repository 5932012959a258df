import { useEffect, useId, useState } from 'react';
import { Alert, Box, Button, CircularProgress, MenuItem, TextField, Typography } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import type { VaultMeta } from '../api';
import { getDriver } from '../drivers';
import { VAULT_KINDS, composeCredential, kindDef, parseSettings } from '../model/kinds';
import { openVaultTab, renameVaultTabs, useVaultDialogs } from '../useVaultDialogs';
import { useVaultStore, vaultSaved } from '../useVaultStore';
import { vaultService } from '../vaultService';

type TestState = { status: 'idle' | 'testing' | 'ok' | 'error'; message?: string };

/** Creates a vault of any kind, or edits one; opened through useVaultDialogs. */
export function VaultDialog() {
  const editing = useVaultDialogs((s) => s.editing);
  const close = useVaultDialogs((s) => s.close);
  // Mounted by the sidebar and by each vault tab, so that it opens while the
  // sidebar is closed; the first mounted one draws it.
  const host = useId();
  const first = useVaultDialogs((s) => s.hosts[0] === host);
  useEffect(() => useVaultDialogs.getState().addHost(host), [host]);
  if (!editing || !first) return null;
  return <VaultDialogBody key={editing.vault?.id ?? 'new'} vault={editing.vault} onClose={close} />;
}

function VaultDialogBody({ vault, onClose }: { vault: VaultMeta | null; onClose: () => void }) {
  const lastKind = useVaultStore((s) => s.lastVaultKind);
  const [name, setName] = useState(vault?.name ?? 'New Vault');
  const [kind, setKind] = useState(vault?.kind ?? lastKind);
  const [settings, setSettings] = useState<Record<string, string>>(() => (vault ? parseSettings(vault.config) : {}));
  const [cred, setCred] = useState<Record<string, string>>({});
  const [hasSaved, setHasSaved] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [test, setTest] = useState<TestState>({ status: 'idle' });
  const def = kindDef(kind);
  const editMode = vault !== null;

  useEffect(() => {
    if (!vault) return;
    vaultService
      .getCredential(vault.id)
      .then((c) => setHasSaved(!!c))
      .catch(() => setHasSaved(false));
  }, [vault]);

  const settingsOk = def.settings.every((f) => !f.required || (settings[f.key] ?? '').trim() !== '');
  const credOk = editMode || def.credential.every((f) => !f.required || (cred[f.key] ?? '').trim() !== '');
  const canSave = name.trim() !== '' && settingsOk && credOk && !saving;
  const canTest = settingsOk && !saving && test.status !== 'testing';

  // Fields typed for another kind before the type changed are kept too; drivers ignore keys that are not theirs.
  const settingsText = () =>
    kind === 'local' ? '{}' : JSON.stringify({ ...settings, ...Object.fromEntries(def.settings.map((f) => [f.key, settings[f.key] ?? ''])) });

  async function runTest() {
    const driver = getDriver(kind);
    if (!driver) return setTest({ status: 'error', message: 'No driver registered for this vault kind.' });
    setTest({ status: 'testing' });
    try {
      let credential = composeCredential(kind, cred);
      if (!credential && vault) credential = await vaultService.getCredential(vault.id).catch(() => null);
      await driver.testConnection(JSON.parse(settingsText()) as Record<string, unknown>, credential);
      setTest({ status: 'ok', message: 'Connected successfully.' });
    } catch (e) {
      setTest({ status: 'error', message: e instanceof Error ? e.message : String(e) });
    }
  }

  async function save() {
    setSaving(true);
    setError(null);
    try {
      const config = settingsText();
      const credential = kind === 'local' ? null : composeCredential(kind, cred);
      const store = useVaultStore.getState();
      if (vault) {
        store.updateVault(vault.id, { name: name.trim(), config });
        // The user typed this address here: the stored credential may go there.
        store.allowEndpoint(vault.id);
        if (credential) await vaultService.setCredential(vault.id, credential);
        renameVaultTabs(vault.id, name.trim());
      } else {
        const workspaceId = useWorkspaceStore.getState().activeWorkspaceId;
        if (!workspaceId) throw new Error('No active workspace');
        store.setLastVaultKind(kind);
        const id = store.createVault({ workspaceId, name: name.trim(), kind, config, sortOrder: store.vaults.length });
        if (credential) {
          // The row must exist before its credential can be stored.
          await vaultSaved(id);
          await vaultService.setCredential(id, credential);
        }
        openVaultTab(id);
      }
      onClose();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setSaving(false);
    }
  }

  return (
    <AppDialog
      open
      onClose={onClose}
      disableClose={saving}
      title={editMode ? 'Edit vault' : 'New vault'}
      width="sm"
      footer={
        <>
          {kind !== 'local' && (
            <Button variant="outlined" disabled={!canTest} onClick={() => void runTest()} sx={{ mr: 'auto' }}>
              {test.status === 'testing' ? 'Testing...' : 'Test connection'}
            </Button>
          )}
          <Button variant="outlined" onClick={onClose} disabled={saving}>
            Cancel
          </Button>
          <Button variant="contained" disabled={!canSave} onClick={() => void save()} startIcon={saving ? <CircularProgress size={14} /> : undefined}>
            {editMode ? 'Save' : 'Create'}
          </Button>
        </>
      }
    >
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        <TextField label="Name" size="small" autoFocus value={name} disabled={saving} onChange={(e) => setName(e.target.value)} />
        <TextField select label="Type" size="small" value={kind} disabled={editMode || saving} onChange={(e) => setKind(e.target.value)}>
          {VAULT_KINDS.map((k) => (
            <MenuItem key={k.kind} value={k.kind}>
              {k.option}
            </MenuItem>
          ))}
        </TextField>
        {kind === 'local' ? (
          <Typography variant="body2" sx={{ color: 'var(--color-text-muted)' }}>
            Secrets are stored encrypted on this device.
          </Typography>
        ) : (
          <>
            {def.settings.map((f) => (
              <TextField
                key={f.key}
                size="small"
                label={f.required ? f.label : `${f.label} (optional)`}
                value={settings[f.key] ?? ''}
                disabled={saving}
                onChange={(e) => setSettings((s) => ({ ...s, [f.key]: e.target.value }))}
              />
            ))}
            {hasSaved && (
              <Typography variant="body2" sx={{ color: 'var(--color-text-muted)' }}>
                •••• saved — leave blank to keep
              </Typography>
            )}
            {def.credential.map((f) => (
              <TextField
                key={f.key}
                size="small"
                type="password"
                autoComplete="off"
                label={f.required ? f.label : `${f.label} (optional)`}
                value={cred[f.key] ?? ''}
                disabled={saving}
                onChange={(e) => setCred((c) => ({ ...c, [f.key]: e.target.value }))}
              />
            ))}
            {test.status === 'ok' && <Alert severity="success">{test.message}</Alert>}
            {test.status === 'error' && <Alert severity="error">{test.message}</Alert>}
          </>
        )}
        {error && <Alert severity="error">{error}</Alert>}
      </Box>
    </AppDialog>
  );
}
