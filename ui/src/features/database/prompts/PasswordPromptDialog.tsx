import { useEffect, useState } from 'react';
import { Box, Button, Checkbox, FormControlLabel, TextField, Typography } from '@mui/material';

import { AppDialog } from '@/components/AppDialog';
import type { DataSource } from '../service/types';

export interface PasswordSubmit {
  password: string;
  rememberForSession: boolean;
}

/** Asks for the database password of one data source. */
export function PasswordPromptDialog(props: {
  dataSource: DataSource | null;
  onCancel: () => void;
  onSubmit: (submitted: PasswordSubmit) => void;
}) {
  const ds = props.dataSource;
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(true);
  useEffect(() => {
    setPassword('');
    setRemember(true);
  }, [ds?.id]);
  if (!ds) return null;
  const session = ds.passwordMode === 'session';
  const submit = () => {
    if (!password) return;
    props.onSubmit({ password, rememberForSession: session && remember });
  };
  const c = ds.config as { user?: unknown; host?: unknown; port?: unknown; database?: unknown };
  return (
    <AppDialog
      open
      width="xs"
      onClose={props.onCancel}
      title={`Password for ${ds.name}`}
      footer={
        <>
          <Button variant="outlined" onClick={props.onCancel}>
            Cancel
          </Button>
          <Button variant="contained" disabled={!password} onClick={submit}>
            Connect
          </Button>
        </>
      }
    >
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: '12px' }}>
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          {`${String(c.user ?? '')}@${String(c.host ?? '')}:${String(c.port ?? '')}/${String(c.database ?? '')}`}
        </Typography>
        <TextField
          label="Password"
          type="password"
          size="small"
          autoFocus
          fullWidth
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              submit();
            }
          }}
        />
        {session && (
          <FormControlLabel
            control={<Checkbox size="small" checked={remember} onChange={(e) => setRemember(e.target.checked)} />}
            label="Remember for this app session"
          />
        )}
        {ds.passwordMode === 'never' && (
          <Typography variant="caption" sx={{ color: 'text.secondary' }}>
            This data source is set to never save its password — you&apos;ll be asked again next time.
          </Typography>
        )}
      </Box>
    </AppDialog>
  );
}
