// The password and host-key questions of a connection the explorer opens; an
// answer tries the connection again and hands the session on.
import { PasswordPromptDialog, UnknownHostKeyDialog } from '@/features/database';
import type { DataSourceConnect } from '../useConnectDataSource';

export function ConnectPrompts({ connect, onSession }: { connect: DataSourceConnect; onSession: (dsId: string, sessionId: string) => void }) {
  const asked = connect.passwordPromptDs;
  const hostKey = connect.tofuState;
  const ssh = (hostKey?.ds.config.ssh ?? null) as { host?: string } | null;
  return (
    <>
      <PasswordPromptDialog
        dataSource={asked}
        onCancel={connect.cancel}
        onSubmit={(p) => {
          const ds = asked;
          void connect.handlePasswordSubmit(p).then((sid) => sid && ds && onSession(ds.id, sid));
        }}
      />
      <UnknownHostKeyDialog
        fingerprint={hostKey?.fingerprint ?? null}
        host={ssh?.host ?? ''}
        onCancel={connect.cancel}
        onTrust={() => {
          const ds = hostKey?.ds;
          void connect.handleTrustAndRetry().then((sid) => sid && ds && onSession(ds.id, sid));
        }}
      />
    </>
  );
}
