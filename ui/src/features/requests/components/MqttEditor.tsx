import { Box, Button, Checkbox, Chip, FormControlLabel, MenuItem, Select, TextField, Typography } from '@mui/material';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { VariableInput } from '@/components/variables/VariableInput';
import { formatAuto } from '../model/format';
import { handleMqttPublish, handleMqttSubscribe, setPublishTopic, setSubscribeTopic, useConnectionUi, useMqttConnected } from '../connections';
import { SplitRequestView, type EditorProps } from './RequestPanel';
import { SettingsTab } from './SettingsTab';
import { SubTabs } from '@/components/SubTabs';
import { KindUrlBar, Note, indexedTabs } from './KindFrame';
import { ConnectionHeaders, ConnectionParams, useLegacySettings } from './WebSocketEditor';

// The editor of an MQTT tab: subscribe, publish, parameters, connection
// headers and settings.

export function MqttPanel({ tab, updateTab }: TabPanelProps) {
  return <SplitRequestView tab={tab} editor={<MqttEditor tab={tab} updateTab={updateTab} readOnly={false} />} />;
}

function MqttEditor({ tab, updateTab }: EditorProps) {
  useLegacySettings({ tab, updateTab });
  const index = typeof tab.meta?.mqttSubTabIndex === 'number' ? (tab.meta.mqttSubTabIndex as number) : 0;
  const setMeta = (patch: Record<string, unknown>) => updateTab(tab.id, { meta: { ...tab.meta, ...patch } });
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <KindUrlBar tab={tab} updateTab={updateTab} />
      <SubTabs aria-label="MQTT editor" scrollButtons={false} tabs={indexedTabs(['Docs', 'Subscribe', 'Publish', 'Params', 'Headers', 'Settings'])} value={index} onChange={(i) => setMeta({ mqttSubTabIndex: i })} />
      <Box sx={{ flex: 1, minHeight: 0, overflow: 'auto', display: 'flex', flexDirection: 'column' }}>
        {index === 0 && <Note>Document your MQTT topics, payloads, and broker configuration here.</Note>}
        {index === 1 && <SubscribeTab tab={tab} updateTab={updateTab} readOnly={false} />}
        {index === 2 && <PublishTab tab={tab} updateTab={updateTab} readOnly={false} />}
        {index === 3 && <ConnectionParams tab={tab} updateTab={updateTab} readOnly={false} />}
        {index === 4 && <ConnectionHeaders tab={tab} updateTab={updateTab} readOnly={false} title="CONNECTION HEADERS" heading="Connection Headers" />}
        {index === 5 && <SettingsTab tab={tab} updateTab={updateTab} readOnly={false} />}
      </Box>
    </Box>
  );
}

function QosChoice({ tab, updateTab }: EditorProps) {
  const qos = tab.meta?.mqttQos === 1 || tab.meta?.mqttQos === 2 ? (tab.meta.mqttQos as number) : 0;
  return (
    <Select size="small" value={qos} onChange={(e) => updateTab(tab.id, { meta: { ...tab.meta, mqttQos: Number(e.target.value) } })} inputProps={{ 'aria-label': 'QoS' }} sx={{ fontSize: 'var(--text-sm)', minWidth: 90 }}>
      {[0, 1, 2].map((q) => (
        <MenuItem key={q} value={q}>
          QoS {q}
        </MenuItem>
      ))}
    </Select>
  );
}

const fieldSx = { flex: 1, border: '1px solid var(--color-control-border)', borderRadius: 1, px: 1, backgroundColor: 'var(--color-input-bg)' };

function SubscribeTab({ tab, updateTab }: EditorProps) {
  const connected = useMqttConnected(tab.id);
  const topic = useConnectionUi((s) => s.subscribeTopic);
  const subscriptions = Array.isArray(tab.meta?.mqttSubscriptions) ? (tab.meta.mqttSubscriptions as string[]) : [];
  const subscribe = () => {
    handleMqttSubscribe();
    const t = topic.trim();
    if (t && !subscriptions.includes(t)) updateTab(tab.id, { meta: { ...tab.meta, mqttSubscriptions: [...subscriptions, t] } });
  };
  return (
    <Box sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>Subscribe to Topic</Typography>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
        <Box sx={fieldSx}>
          <VariableInput value={topic} onChange={(e) => setSubscribeTopic(e.target.value)} placeholder="topic/filter/# (wildcards supported)" collectionId={tab.collectionId ?? null} enableVariableSuggestions fullWidth ariaLabel="Subscribe topic" />
        </Box>
        <QosChoice tab={tab} updateTab={updateTab} readOnly={false} />
        <Button variant="contained" size="small" disabled={!connected || topic.trim() === ''} onClick={subscribe}>
          Subscribe
        </Button>
      </Box>
      <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>Active Subscriptions</Typography>
      <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }} aria-label="Active subscriptions" role="list">
        {subscriptions.length === 0 && <Typography sx={{ fontSize: 12, color: 'text.secondary' }}>No subscriptions yet.</Typography>}
        {subscriptions.map((s) => (
          <Chip
            key={s}
            role="listitem"
            size="small"
            label={s}
            onDelete={() => updateTab(tab.id, { meta: { ...tab.meta, mqttSubscriptions: subscriptions.filter((x) => x !== s) } })}
          />
        ))}
      </Box>
    </Box>
  );
}

function PublishTab({ tab, updateTab }: EditorProps) {
  const connected = useMqttConnected(tab.id);
  const topic = useConnectionUi((s) => s.publishTopic);
  return (
    <Box sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>Publish Message</Typography>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
        <Box sx={fieldSx}>
          <VariableInput value={topic} onChange={(e) => setPublishTopic(e.target.value)} placeholder="Publish topic" collectionId={tab.collectionId ?? null} enableVariableSuggestions fullWidth ariaLabel="Publish topic" />
        </Box>
        <QosChoice tab={tab} updateTab={updateTab} readOnly={false} />
        <FormControlLabel
          control={<Checkbox size="small" checked={tab.meta?.mqttRetain === true} onChange={(e) => updateTab(tab.id, { meta: { ...tab.meta, mqttRetain: e.target.checked } })} />}
          label="Retain"
          slotProps={{ typography: { sx: { fontSize: 'var(--text-sm)' } } }}
        />
      </Box>
      <TextField
        label="Payload"
        multiline
        rows={6}
        value={tab.body}
        placeholder='{"key": "value"}'
        onChange={(e) => updateTab(tab.id, { body: e.target.value })}
        slotProps={{ htmlInput: { style: { fontFamily: 'var(--font-mono)', fontSize: 'var(--text-sm)' } } }}
      />
      <Box sx={{ display: 'flex', gap: 1 }}>
        <Button size="small" onClick={() => updateTab(tab.id, { body: formatAuto(tab.body) })}>
          Beautify
        </Button>
        <Box sx={{ flex: 1 }} />
        <Button variant="contained" size="small" disabled={!connected || topic.trim() === ''} onClick={handleMqttPublish}>
          Publish
        </Button>
      </Box>
    </Box>
  );
}
