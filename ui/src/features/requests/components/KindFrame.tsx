import { Box, Button, ButtonBase, MenuItem, Select } from '@mui/material';
import type { RequestTab } from '@/stores/requestTabs/model';
import { getTabKind, isRequestKind } from '@/stores/tabKinds/registry';
import { VariableInput } from '@/features/environments';
import { CopyCurlButton } from './CopyCurlButton';
import { cancelTabSends, sendTab, useTabSending } from '../sendService';
import { handleMqttConnect, handleMqttDisconnect, handleWsConnect, handleWsDisconnect, useMqttConnected, useWsConnected } from '../connections';

// What the editors of the kinds other than HTTP share: the URL bar with the
// kind choice and the send or connect button, and a row of sub-tabs.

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
  const kind = getTabKind(tab.kind);
  const readOnly = !!tab.meta?.readOnly || (tab.kind === 'websocket' && wsConnected);
  const copyable = (tab.kind === 'graphql' || tab.kind === 'grpc') && tab.url.trim() !== '';
  return (
    <Box sx={{ display: 'flex', gap: 1, p: 1.5, alignItems: 'center', flexShrink: 0 }}>
      <Box sx={{ display: 'flex', flex: 1, border: '1px solid var(--color-border)', borderRadius: 1, alignItems: 'center', backgroundColor: 'var(--color-input-bg)' }}>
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
        <VariableInput
          value={tab.url}
          placeholder={kind.urlPlaceholder}
          readOnly={readOnly}
          onChange={(e) => updateTab(tab.id, { url: e.target.value })}
          collectionId={tab.collectionId ?? null}
          enableVariableSuggestions
          enableVariablePeek
          fullWidth
          sx={{ px: 0.5 }}
          ariaLabel="URL"
        />
        {copyable && <CopyCurlButton tab={tab} />}
      </Box>
      <ActionButton tab={tab} />
    </Box>
  );
}

export function SubTabs({ labels, index, onChange, label }: { labels: string[]; index: number; onChange: (i: number) => void; label: string }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', px: 1.5, gap: 0.5, borderBottom: '1px solid var(--color-border)', flexShrink: 0 }} role="tablist" aria-label={label}>
      {labels.map((l, i) => (
        <ButtonBase
          key={l}
          role="tab"
          aria-selected={index === i}
          onClick={() => onChange(i)}
          sx={{
            px: 1,
            py: 0.75,
            fontSize: 'var(--text-sm)',
            borderBottom: '2px solid',
            borderColor: index === i ? 'primary.main' : 'transparent',
            color: index === i ? 'text.primary' : 'text.secondary',
          }}
        >
          {l}
        </ButtonBase>
      ))}
    </Box>
  );
}

/** Text shown in a tab that has nothing else yet. */
export function Note({ children }: { children: React.ReactNode }) {
  return <Box sx={{ p: 2, fontSize: 'var(--text-sm)', color: 'text.secondary' }}>{children}</Box>;
}
