// The dialog that edits one data source: connection settings, SSH jump host,
// TLS, time-outs and the assistant's access, its secrets (set, kept or
// cleared), the connection test and the SSH host key's trust.
import { Suspense, useEffect, useState } from 'react';
import { Box, Button, CircularProgress, FormControlLabel, IconButton, MenuItem, Switch, Tab, Tabs, TextField, Tooltip, Typography } from '@mui/material';
import { CheckCircle2, ChevronDown, ChevronRight, FolderOpen, XCircle } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { open as openFile } from '@/platform/dialog';
import { dbService, secretsOverride } from '../api';
import { parseHostKeyError } from '../service/useDbSessionStore';
import type { PasswordMode, SecretKind, SshAuth, SslMode } from '../service/types';
import { defaultSshConfig, PASSWORD_MODES, SSH_AUTH_METHODS, SSL_MODES } from '../stores/newDataSource';
import { useDataSourceStore } from '../stores/useDataSourceStore';
import { HostKeyMismatchNotice, UnknownHostKeyDialog } from '../prompts/HostKeyPrompts';
import { draftConfig, portProblem, saveRequests, type DataSourceDraft, type SecretInputs } from './editorModel';
import { schemasEditor, type SchemasEditorProps } from './schemasSlot';

type Ssh = ReturnType<typeof defaultSshConfig>;
const EMPTY_SECRETS: SecretInputs = { password: '', ssh_password: '', ssh_passphrase: '', ssh_key_inline: '' };
// The test's answer when the saved password was kept back from a changed target.
const PASSWORD_AGAIN =
  'Password required: type it in the Password field. The saved password is sent only to the host, port and user it was saved for, through the same SSH tunnel (or none), with TLS no weaker and the same CA certificate.';

function PathField(props: { label: string; value: string | null | undefined; onChange: (v: string | null) => void }) {
  return (
    <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
      <TextField size="small" fullWidth label={props.label} value={props.value ?? ''} onChange={(e) => props.onChange(e.target.value === '' ? null : e.target.value)} />
      <Tooltip title="Browse…">
        <IconButton
          size="small"
          aria-label={`Browse… ${props.label}`}
          onClick={async () => {
            const picked = await openFile({ multiple: false });
            if (typeof picked === 'string') props.onChange(picked);
          }}
        >
          <FolderOpen size={15} />
        </IconButton>
      </Tooltip>
    </Box>
  );
}

const VISIBILITY_KEYS = ['visibleDatabases', 'visibleSchemas', 'showSystemSchemas'] as const;
const visibilityChanged = (before: DataSourceDraft, after: DataSourceDraft) =>
  VISIBILITY_KEYS.some((k) => JSON.stringify(before[k] ?? null) !== JSON.stringify(after[k] ?? null));

/** The explorer's chooser of databases and schemas, over the data source's sessions or the edited settings. */
function SchemasTab(props: SchemasEditorProps) {
  const Editor = schemasEditor()?.Editor;
  return (
    <Box sx={{ pt: 2.5 }}>
      {Editor ? (
        <Suspense fallback={<CircularProgress size={14} />}>
          <Editor {...props} />
        </Suspense>
      ) : (
        <Typography variant="body2">The database explorer is not available.</Typography>
      )}
    </Box>
  );
}

const numberOr = (text: string, empty: number | null) => (text.trim() === '' ? empty : Number.isFinite(Number(text)) ? Number(text) : empty);

export function DataSourceEditorDialog(props: { open: boolean; dsId: string | null; onClose: () => void; onSaved?: (name: string) => void }) {
  const ds = useDataSourceStore((s) => (props.dsId ? s.dataSources.find((d) => d.id === props.dsId) : undefined));
  const [tabIndex, setTabIndex] = useState(0);
  const [name, setName] = useState('');
  const [folder, setFolder] = useState('');
  const [color, setColor] = useState('');
  const [config, setConfig] = useState<DataSourceDraft>({});
  const [passwordMode, setPasswordMode] = useState<PasswordMode>('keychain');
  const [secrets, setSecrets] = useState<SecretInputs>(EMPTY_SECRETS);
  const [cleared, setCleared] = useState<Set<SecretKind>>(new Set());
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [forgetting, setForgetting] = useState(false);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [result, setResult] = useState<{ ok: boolean; message: string } | null>(null);
  const [unknownFp, setUnknownFp] = useState<string | null>(null);
  const [mismatch, setMismatch] = useState<{ expected: string; got: string } | null>(null);

  useEffect(() => {
    if (!props.open || !ds) return;
    setTabIndex(0);
    setName(ds.name);
    setFolder(ds.folder);
    setColor(ds.color ?? '');
    setConfig({ ...ds.config });
    setPasswordMode(ds.passwordMode);
    setSecrets(EMPTY_SECRETS);
    setCleared(new Set());
    setResult(null);
    setDetailsOpen(false);
    setSaveError(null);
    setUnknownFp(null);
    setMismatch(null);
    // The form is reset when the dialog opens or targets another data source, not on later store changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.open, props.dsId, !!ds]);

  if (!props.open || !ds || !ds.config) return null;

  const set = (patch: DataSourceDraft) => setConfig((c) => ({ ...c, ...patch }));
  const ssh: Ssh = (config.ssh as Ssh | null) ?? defaultSshConfig();
  const setSsh = (patch: Partial<Ssh>) => set({ ssh: { ...ssh, ...patch } });
  const typeSecret = (kind: SecretKind, value: string) => {
    setSecrets((s) => ({ ...s, [kind]: value }));
    setCleared((c) => {
      const next = new Set(c);
      if (value === '') next.add(kind);
      else next.delete(kind);
      return next;
    });
  };
  const problems = [portProblem('Port', config.port), ssh.enabled ? portProblem('SSH port', ssh.port) : null, portProblem('Connect timeout (s)', config.connectTimeoutSec, 1, 3600)].filter(
    (p): p is string => !!p,
  );

  const save = async () => {
    setSaving(true);
    setSaveError(null);
    try {
      const finalName = name.trim() || 'New Data Source';
      await useDataSourceStore.getState().updateDataSource(ds.id, { name: finalName, folder: folder.trim(), color: color.trim() || null, config: draftConfig(config), passwordMode });
      await Promise.all(
        saveRequests({ passwordMode, hasPassword: ds.hasPassword, secrets, cleared }).map((r) =>
          r.value !== undefined ? dbService.setSecret(ds.id, ds.accountId, r.kind, r.value) : dbService.clearSecret(ds.id, ds.accountId, r.kind),
        ),
      );
      await useDataSourceStore.getState().refreshDataSource(ds.id);
      if (visibilityChanged(ds.config, config)) schemasEditor()?.saved(ds.id);
      setSecrets(EMPTY_SECRETS);
      setCleared(new Set());
      props.onSaved?.(finalName);
      props.onClose();
    } catch (err) {
      setSaveError(err instanceof Error ? err.message : String(err));
    } finally {
      setSaving(false);
    }
  };

  const test = async (trustedHostKeyFp: string | null = null) => {
    setTesting(true);
    setResult(null);
    setDetailsOpen(false);
    setUnknownFp(null);
    setMismatch(null);
    try {
      const r = await dbService.test({
        accountId: ds.accountId,
        config: draftConfig(config),
        dsId: ds.id,
        password: secrets.password,
        sshPassword: secrets.ssh_password,
        sshPassphrase: secrets.ssh_passphrase,
        sshKeyInline: secrets.ssh_key_inline,
        trustedHostKeyFp,
      });
      setResult({ ok: true, message: `Connected — ${r.serverVersion} (${r.latencyMs} ms)` });
    } catch (err) {
      const text = err instanceof Error ? err.message : String(err);
      const hk = parseHostKeyError(text);
      if (hk.kind === 'unknown') setUnknownFp(hk.fingerprint);
      else if (hk.kind === 'mismatch') setMismatch({ expected: hk.expected, got: hk.got });
      else setResult({ ok: false, message: text === 'DB_PASSWORD_REQUIRED' ? PASSWORD_AGAIN : text });
    } finally {
      setTesting(false);
    }
  };

  const trust = async () => {
    const fp = unknownFp;
    setUnknownFp(null);
    if (!fp) return;
    try {
      await dbService.trustHostKey(ds.id, ds.accountId, fp);
      await useDataSourceStore.getState().refreshDataSource(ds.id);
    } catch (err) {
      console.warn('Failed to persist trusted SSH host key:', err);
    }
    await test(fp);
  };

  const forget = async () => {
    setForgetting(true);
    try {
      await dbService.forgetHostKey(ds.id, ds.accountId);
      await useDataSourceStore.getState().refreshDataSource(ds.id);
      setMismatch(null);
    } catch (err) {
      setResult({ ok: false, message: err instanceof Error ? err.message : String(err) });
    } finally {
      setForgetting(false);
    }
  };

  const secretField = (kind: SecretKind, label: string, savedLabel: string, saved: boolean, multiline = false) => (
    <TextField
      size="small"
      fullWidth
      type={multiline ? undefined : 'password'}
      multiline={multiline}
      minRows={multiline ? 4 : undefined}
      label={saved ? savedLabel : label}
      value={secrets[kind]}
      onChange={(e) => typeSecret(kind, e.target.value)}
      autoComplete="new-password"
      slotProps={multiline ? { htmlInput: { style: { fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)' } } } : undefined}
    />
  );
  const row = { display: 'flex', gap: 1.5 };
  const fields = { display: 'flex', flexDirection: 'column', gap: 1.5, pt: 2.5 } as const;
  const str = (k: keyof DataSourceDraft) => { const v = config[k]; return typeof v === 'string' ? v : ''; };

  return (
    <>
      <AppDialog
        open
        onClose={props.onClose}
        title={ds.name || 'New data source'}
        width="md"
        disableClose={saving}
        footer={
          <Box sx={{ display: 'flex', alignItems: 'center', width: '100%', gap: 1 }}>
            <Button variant="outlined" disabled={testing} onClick={() => void test()} startIcon={testing ? <CircularProgress size={12} /> : undefined} sx={{ flexShrink: 0, whiteSpace: 'nowrap' }}>
              Test connection
            </Button>
            {result && (
              <Box sx={{ display: 'flex', flexDirection: 'column', minWidth: 0 }}>
                {result.ok ? (
                  <Typography variant="body2" sx={{ color: 'var(--color-status-success)', display: 'flex', alignItems: 'center', gap: 0.5 }} data-testid="ds-test-result">
                    <CheckCircle2 size={14} /> {result.message}
                  </Typography>
                ) : (
                  <Button size="small" color="error" onClick={() => setDetailsOpen((o) => !o)} startIcon={<XCircle size={14} />} endIcon={detailsOpen ? <ChevronDown size={12} /> : <ChevronRight size={12} />} data-testid="ds-test-result">
                    Connection failed
                  </Button>
                )}
                {!result.ok && detailsOpen && (
                  <Typography variant="caption" sx={{ whiteSpace: 'pre-wrap', maxWidth: 420, color: 'var(--color-text-secondary)' }}>
                    {result.message}
                  </Typography>
                )}
              </Box>
            )}
            <Box sx={{ flex: 1 }} />
            <Button variant="outlined" disabled={saving} onClick={props.onClose}>
              Cancel
            </Button>
            <Button variant="contained" disabled={saving || problems.length > 0} onClick={() => void save()} startIcon={saving ? <CircularProgress size={12} /> : undefined}>
              Save
            </Button>
          </Box>
        }
      >
        <Tabs value={tabIndex} onChange={(_, v) => setTabIndex(v)} sx={{ minHeight: 32, '& .MuiTab-root': { minHeight: 32, textTransform: 'none' } }}>
          {['General', 'SSH', 'SSL', 'Advanced', 'Schemas'].map((t) => (
            <Tab key={t} label={t} />
          ))}
        </Tabs>
        <Box sx={{ minHeight: 420, maxHeight: '60vh', overflow: 'auto' }}>
          {tabIndex === 0 && (
            <Box sx={fields}>
              <Box sx={row}>
                <TextField size="small" fullWidth label="Name" value={name} onChange={(e) => setName(e.target.value)} />
                <TextField size="small" type="color" label="Color" value={color || '#5b8def'} onChange={(e) => setColor(e.target.value)} sx={{ width: 96 }} />
              </Box>
              <Box sx={row}>
                <TextField size="small" fullWidth label="Host" value={str('host')} onChange={(e) => set({ host: e.target.value })} />
                <TextField size="small" label="Port" value={config.port ?? ''} onChange={(e) => set({ port: numberOr(e.target.value, null) })} sx={{ width: 120 }} />
              </Box>
              <TextField size="small" label="Database" value={str('database')} onChange={(e) => set({ database: e.target.value })} />
              <Box sx={row}>
                <TextField size="small" fullWidth label="User" value={str('user')} onChange={(e) => set({ user: e.target.value })} />
                {secretField('password', 'Password', 'Password (saved — leave blank to keep)', ds.hasPassword)}
              </Box>
              <Box sx={row}>
                <TextField size="small" select fullWidth label="Save password" value={passwordMode} onChange={(e) => setPasswordMode(e.target.value as PasswordMode)}>
                  {PASSWORD_MODES.map(([v, l]) => (
                    <MenuItem key={v} value={v}>
                      {l}
                    </MenuItem>
                  ))}
                </TextField>
                <FormControlLabel control={<Switch checked={config.readOnly === true} onChange={(e) => set({ readOnly: e.target.checked })} />} label="Read-only" sx={{ flexShrink: 0 }} />
              </Box>
              <TextField size="small" label="Folder" placeholder="e.g. Production" value={folder} onChange={(e) => setFolder(e.target.value)} />
            </Box>
          )}
          {tabIndex === 1 && (
            <Box sx={fields}>
              <FormControlLabel control={<Switch checked={ssh.enabled === true} onChange={(e) => setSsh({ enabled: e.target.checked })} />} label="Use SSH tunnel" />
              {ssh.enabled && (
                <>
                  <Box sx={row}>
                    <TextField size="small" fullWidth label="SSH host" value={ssh.host} onChange={(e) => setSsh({ host: e.target.value })} />
                    <TextField size="small" label="SSH port" value={ssh.port ?? ''} onChange={(e) => setSsh({ port: numberOr(e.target.value, null) as number })} sx={{ width: 120 }} />
                  </Box>
                  <Box sx={row}>
                    <TextField size="small" fullWidth label="SSH user" value={ssh.user} onChange={(e) => setSsh({ user: e.target.value })} />
                    <TextField size="small" select fullWidth label="Auth method" value={ssh.auth} onChange={(e) => setSsh({ auth: e.target.value as SshAuth })}>
                      {SSH_AUTH_METHODS.map(([v, l]) =>
                        v === 'agent' ? (
                          <Tooltip key={v} title="ssh-agent auth is not supported yet">
                            <span>
                              <MenuItem value={v} disabled>
                                {l}
                              </MenuItem>
                            </span>
                          </Tooltip>
                        ) : (
                          <MenuItem key={v} value={v}>
                            {l}
                          </MenuItem>
                        ),
                      )}
                    </TextField>
                  </Box>
                  {ssh.auth === 'password' && secretField('ssh_password', 'SSH password', 'SSH password (saved — leave blank to keep)', ds.hasSshPassword)}
                  {ssh.auth === 'key_file' && <PathField label="Key path" value={ssh.keyPath} onChange={(v) => setSsh({ keyPath: v as null })} />}
                  {ssh.auth === 'key_inline' && secretField('ssh_key_inline', 'Private key', 'Private key (saved — leave blank to keep)', ds.hasSshKeyInline, true)}
                  {(ssh.auth === 'key_file' || ssh.auth === 'key_inline') && secretField('ssh_passphrase', 'Key passphrase', 'Key passphrase (saved)', ds.hasSshPassphrase)}
                  <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
                    <Typography variant="body2" sx={{ fontFamily: 'var(--font-mono)', fontSize: 'var(--text-xs)' }}>
                      {`Host key: ${ds.sshHostKeyFp ?? 'not yet trusted (confirmed on first successful connect)'}`}
                    </Typography>
                    {ds.sshHostKeyFp && (
                      <Button size="small" disabled={forgetting} onClick={() => void forget()}>
                        Forget
                      </Button>
                    )}
                  </Box>
                </>
              )}
            </Box>
          )}
          {tabIndex === 2 && (
            <Box sx={fields}>
              <TextField size="small" select label="SSL mode" value={str('sslMode') || 'prefer'} onChange={(e) => set({ sslMode: e.target.value as SslMode })}>
                {SSL_MODES.map(([v, l]) => (
                  <MenuItem key={v} value={v}>
                    {l}
                  </MenuItem>
                ))}
              </TextField>
              {config.sslMode === 'require' && !config.caCertPath && (
                <Typography variant="caption" sx={{ color: 'var(--color-status-warning)' }}>
                  Encrypted, not authenticated — set a CA certificate below to verify the server&apos;s identity, or switch to Verify CA/Verify full.
                </Typography>
              )}
              <PathField label="CA certificate" value={config.caCertPath as string | null} onChange={(v) => set({ caCertPath: v })} />
              <PathField label="Client certificate" value={config.clientCertPath as string | null} onChange={(v) => set({ clientCertPath: v })} />
              <PathField label="Client key" value={config.clientKeyPath as string | null} onChange={(v) => set({ clientKeyPath: v })} />
            </Box>
          )}
          {tabIndex === 3 && (
            <Box sx={fields}>
              <Box sx={row}>
                <TextField size="small" fullWidth label="Connect timeout (s)" value={config.connectTimeoutSec ?? ''} onChange={(e) => set({ connectTimeoutSec: numberOr(e.target.value, null) })} />
                <TextField size="small" fullWidth label="Statement timeout (ms)" value={config.statementTimeoutMs ?? ''} onChange={(e) => set({ statementTimeoutMs: numberOr(e.target.value, null) })} />
              </Box>
              <TextField size="small" label="Options" placeholder="e.g. application_name=brevane" value={str('options')} onChange={(e) => set({ options: e.target.value === '' ? null : e.target.value })} />
              <FormControlLabel control={<Switch checked={config.mcpAccess === true} onChange={(e) => set({ mcpAccess: e.target.checked })} />} label="Allow AI agents (MCP) read-only access to this data source" />
              {config.mcpAccess === true && (
                <Typography variant="caption" sx={{ color: 'var(--color-text-secondary)' }}>
                  An AI agent can list this data source, browse its schema and run a single read-only statement (always inside a rolled-back transaction, capped at 200 rows and 15 seconds). It can never write, and never sees secrets.
                </Typography>
              )}
            </Box>
          )}
          {tabIndex === 4 && (
            <SchemasTab
              ds={ds}
              config={draftConfig(config)}
              secrets={secretsOverride({ password: secrets.password, sshPassword: secrets.ssh_password, sshPassphrase: secrets.ssh_passphrase, sshKeyInline: secrets.ssh_key_inline })}
              onChange={(v, initial) => !initial && set({ ...v })}
            />
          )}
          {problems.map((p) => (
            <Typography key={p} variant="caption" component="p" sx={{ mt: 1, color: 'var(--color-status-error)' }}>
              {p}
            </Typography>
          ))}
          {mismatch && <HostKeyMismatchNotice expected={mismatch.expected} got={mismatch.got} forgetting={forgetting} onForget={() => void forget()} />}
          {saveError && (
            <Typography variant="body2" sx={{ mt: 1.5, color: 'var(--color-status-error)' }} data-testid="ds-save-error">
              {saveError}
            </Typography>
          )}
        </Box>
      </AppDialog>
      <UnknownHostKeyDialog fingerprint={unknownFp} host={ssh.host ?? ''} onCancel={() => setUnknownFp(null)} onTrust={() => void trust()} />
    </>
  );
}
