// The explorer session a database tab reads through: the one already open
// for its data source and database, or one it opens itself, with the
// password and host-key prompts of any connect. What it shows until it has
// a session, and the session it hands on once it has one.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Box, CircularProgress, Typography } from '@mui/material';
import { showNotification } from '@/stores/useNotificationStore';
import type { DataSource } from '../service/types';
import { useDbSessionStore } from '../service/useDbSessionStore';
import { useDataSourceStore } from '../stores/useDataSourceStore';
import { PasswordPromptDialog } from './PasswordPromptDialog';
import { UnknownHostKeyDialog } from './HostKeyPrompts';
import { useExplorerConnect } from './useExplorerConnect';

export type ExplorerSessionStatus = 'missing' | 'no-data-source' | 'connecting' | 'reconnecting' | 'ready';

/** The live explorer session of a data source and database in the session store, if any. */
export function explorerSessionOf(sessions: ReturnType<typeof useDbSessionStore.getState>['sessionsById'], dsId: string, database: string): string | null {
  for (const s of Object.values(sessions)) {
    if (s.dsId === dsId && s.database === database && s.purpose.kind === 'explorer' && s.state !== 'closed') return s.sessionId;
  }
  return null;
}

export function useExplorerSession(dsId: string | undefined, database: string | undefined) {
  const ds = useDataSourceStore((s) => (dsId ? s.dataSources.find((d) => d.id === dsId) : undefined));
  const known = useDbSessionStore((s) => (dsId && database !== undefined ? explorerSessionOf(s.sessionsById, dsId, database) : null));
  const [connecting, setConnecting] = useState(false);
  const conn = useExplorerConnect({ onError: (_ds, message) => showNotification(message, 'error') });
  const connect = conn.connect;
  // The last session stays handed on while a new one is opened, so what the tab holds survives the native side closing an idle one.
  const last = useRef<string | null>(null);
  const tried = useRef(false);
  if (known) last.current = known;

  useEffect(() => {
    if (known) {
      tried.current = false;
      return;
    }
    if (!ds || database === undefined || tried.current) return;
    tried.current = true;
    setConnecting(true);
    void connect(ds, database).finally(() => setConnecting(false));
  }, [ds, database, known, connect]);

  const sessionId = known ?? last.current;
  let status: ExplorerSessionStatus;
  if (!dsId || database === undefined) status = 'missing';
  else if (!ds) status = 'no-data-source';
  else if (sessionId) status = 'ready';
  else status = connecting ? 'connecting' : 'reconnecting';

  const prompts = (
    <>
      <PasswordPromptDialog
        dataSource={conn.passwordPromptDs}
        onCancel={conn.cancel}
        onSubmit={(submitted) => {
          setConnecting(true);
          void conn.handlePasswordSubmit(submitted).finally(() => setConnecting(false));
        }}
      />
      <UnknownHostKeyDialog
        fingerprint={conn.tofuState?.fingerprint ?? null}
        host={String((conn.tofuState?.ds.config as { sshHost?: unknown } | undefined)?.sshHost ?? '')}
        onCancel={conn.cancel}
        onTrust={() => {
          setConnecting(true);
          void conn.handleTrustAndRetry().finally(() => setConnecting(false));
        }}
      />
    </>
  );
  return { status, sessionId, dataSource: ds ?? null, prompts };
}

const STATUS_TEXT: Record<Exclude<ExplorerSessionStatus, 'ready' | 'missing'>, string> = {
  'no-data-source': 'Data source not found.',
  connecting: 'Connecting…',
  reconnecting: 'Reconnecting…',
};

/** Draws `children` with the tab's explorer session, and the connect state and prompts until there is one. */
export function ExplorerSessionGate(props: {
  dsId: string | undefined;
  database: string | undefined;
  /** The text of a tab that no longer knows its target. */
  missingText: string;
  children: (session: { sessionId: string; dataSource: DataSource }) => ReactNode;
}) {
  const { status, sessionId, dataSource, prompts } = useExplorerSession(props.dsId, props.database);
  if (status === 'ready' && sessionId && dataSource) return <>{props.children({ sessionId, dataSource })}{prompts}</>;
  const text = status === 'missing' ? props.missingText : STATUS_TEXT[status as keyof typeof STATUS_TEXT];
  return (
    <Box sx={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 1.5, color: 'var(--color-text-muted)' }}>
      {status === 'connecting' && <CircularProgress size={22} />}
      <Typography sx={{ fontSize: 'var(--text-sm)' }}>{text}</Typography>
      {prompts}
    </Box>
  );
}
