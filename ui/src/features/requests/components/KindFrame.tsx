import { Box, Button, MenuItem, Select } from '@mui/material';
import type { SubTab } from '@/components/SubTabs';
import type { RequestTab } from '@/stores/requestTabs/model';
import { isRequestKind } from '@/stores/tabKinds/registry';
import { AddressBar } from './AddressBar';
import { cancelTabSends, sendTab, useTabSending } from '../sendService';
import { handleMqttConnect, handleMqttDisconnect, handleWsConnect, handleWsDisconnect, useMqttConnected, useWsConnected } from '../connections';

// What the editors of the kinds other than HTTP share: the address bar with
// the kind choice and the send or connect button, and their sub-tabs.

const KINDS: [string, string][] = [
  ['http', 'HTTP'],
  ['websocket', 'WebSocket'],
  ['graphql', 'GraphQL'],
  ['grpc', 'gRPC'],
  ['mqtt', 'MQTT'],
  ['web', 'Web'],
];

type Update = (id: string, patch: Partial<RequestTab>) => void;

function ActionButton({ tab }: { tab: RequestTab }) {
  const sending = useTabSending(tab.id);
  const wsConnected = useWsConnected(tab.id);
  const mqttConnected = useMqttConnected(tab.id);
  const sx = { minWidth: 110 };
  if (tab.kind === 'websocket' || tab.kind === 'mqtt') {
    const connected = tab.kind === 'websocket' ? wsConnected : mqttConnected;
    const connect = tab.kind === 'websocket' ? handleWsConnect : handleMqttConnect;
    const disconnect = tab.kind === 'websocket' ? handleWsDisconnect : handleMqttDisconnect;
    return connected ? (
      <Button variant="outlined" color="error" onClick={disconnect} sx={sx}>
        Disconnect
      </Button>
    ) : (
      <Button variant="contained" onClick={() => void connect()} disabled={tab.url.trim() === ''} sx={sx}>
        Connect
      </Button>
    );
  }
  return sending ? (
    <Button variant="outlined" color="error" onClick={() => cancelTabSends(tab.id)} sx={sx}>
      Cancel
    </Button>
  ) : (
    <Button variant="contained" onClick={() => void sendTab(tab)} disabled={tab.url.trim() === ''} sx={sx}>
      Send
    </Button>
  );
}

export function KindUrlBar({ tab, updateTab }: { tab: RequestTab; updateTab: Update }) {
  const wsConnected = useWsConnected(tab.id);
  const readOnly = !!tab.meta?.readOnly || (tab.kind === 'websocket' && wsConnected);
  const copyable = (tab.kind === 'graphql' || tab.kind === 'grpc') && tab.url.trim() !== '';
  return (
    <AddressBar tabId={tab.id} kind={tab.kind} collectionId={tab.collectionId ?? null} readOnly={readOnly} onUrl={(url) => updateTab(tab.id, { url })} copyable={copyable} action={<ActionButton tab={tab} />}>
      <Select
        variant="standard"
        disableUnderline
        value={tab.kind}
        onChange={(e) => updateTab(tab.id, { kind: e.target.value, protocol: isRequestKind(e.target.value) ? e.target.value : tab.protocol })}
        sx={{ width: 130, px: 1.5, fontWeight: 700, fontSize: 'var(--text-sm)', color: 'var(--color-method-ws)', borderRight: '1px solid var(--color-border)' }}
        inputProps={{ 'aria-label': 'Kind' }}
      >
        {KINDS.map(([v, l]) => (
          <MenuItem key={v} value={v} sx={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>
            {l}
          </MenuItem>
        ))}
      </Select>
    </AddressBar>
  );
}

/** The sub-tabs of a kind's editor, chosen by their place in `labels`. */
export const indexedTabs = (labels: string[]): SubTab<number>[] => labels.map((label, value) => ({ label, value }));

/** Text shown in a tab that has nothing else yet. */
export function Note({ children }: { children: React.ReactNode }) {
  return <Box sx={{ p: 2, fontSize: 'var(--text-sm)', color: 'text.secondary' }}>{children}</Box>;
}
