// Connects the explorer to a data source, asking for its password or for
// trust in its jump host's key when the connection needs them.
import { useCallback, useRef, useState } from 'react';

import { ConnectAttempt, type AttemptStep } from './connectAttempt';
import { dbService } from '../api';
import type { DataSource, SessionInfo } from '../service/types';
import { openExplorerSession } from '../service/useDbSessionStore';

export interface ExplorerConnectHooks {
  /** The session the explorer now uses for the data source and database. */
  onSession?(ds: DataSource, session: SessionInfo): void;
  /** A failed connection: the notification and the error on the data source's node. */
  onError?(ds: DataSource, message: string): void;
}

export function useExplorerConnect(hooks: ExplorerConnectHooks = {}) {
  const [passwordPromptDs, setPasswordPromptDs] = useState<DataSource | null>(null);
  const [tofuState, setTofuState] = useState<{ ds: DataSource; fingerprint: string } | null>(null);
  const attempt = useRef<{ ds: DataSource; run: ConnectAttempt<SessionInfo> } | null>(null);
  const hooksRef = useRef(hooks);
  hooksRef.current = hooks;

  const settle = useCallback(async (ds: DataSource, step: AttemptStep<SessionInfo>): Promise<string | undefined> => {
    switch (step.kind) {
      case 'connected': {
        const accepted = attempt.current?.run.acceptedKey;
        attempt.current = null;
        hooksRef.current.onSession?.(ds, step.value);
        if (accepted) {
          // Stored only once the connection with it worked.
          await dbService.trustHostKey(ds.id, ds.accountId, accepted).catch((err: unknown) =>
            console.error('Failed to persist trusted SSH host key:', err),
          );
        }
        return step.value.sessionId;
      }
      case 'ask-password':
        setPasswordPromptDs(ds);
        return undefined;
      case 'ask-host-key':
        setTofuState({ ds, fingerprint: step.fingerprint });
        return undefined;
      case 'failed':
        attempt.current = null;
        hooksRef.current.onError?.(ds, `Failed to connect to ${ds.name}: ${step.error}`);
        return undefined;
    }
  }, []);

  /** Opens the explorer session of a data source's database, its configured one unless another is named. */
  const connect = useCallback(
    async (ds: DataSource, database?: string | null): Promise<string | undefined> => {
      const run = new ConnectAttempt<SessionInfo>((promptSecrets, trustedHostKeyFp) =>
        openExplorerSession({
          accountId: ds.accountId,
          dsId: ds.id,
          database: database || (typeof ds.config.database === 'string' && ds.config.database ? ds.config.database : null),
          promptSecrets,
          trustedHostKeyFp,
        }),
      );
      attempt.current = { ds, run };
      return settle(ds, await run.run());
    },
    [settle],
  );

  const handlePasswordSubmit = useCallback(
    async (submitted: { password: string }): Promise<string | undefined> => {
      setPasswordPromptDs(null);
      const current = attempt.current;
      if (!current) return undefined;
      return settle(current.ds, await current.run.withPassword(submitted.password));
    },
    [settle],
  );

  const handleTrustAndRetry = useCallback(async (): Promise<string | undefined> => {
    const shown = tofuState;
    setTofuState(null);
    const current = attempt.current;
    if (!shown || !current) return undefined;
    return settle(current.ds, await current.run.withTrustedKey(shown.fingerprint));
  }, [settle, tofuState]);

  const cancel = useCallback(() => {
    attempt.current = null;
    setPasswordPromptDs(null);
    setTofuState(null);
  }, []);

  return {
    connect,
    passwordPromptDs,
    setPasswordPromptDs,
    tofuState,
    setTofuState,
    handlePasswordSubmit,
    handleTrustAndRetry,
    cancel,
  };
}
