import { registerTabPanel } from '@/stores/tabKinds/registry';
import { settingsFor } from '@/services/send/settings';
import { lazyView } from '@/components/lazyView';
import { isMqttKind, isWebSocketKind } from '@/stores/tabKinds/registry';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { RegistrationContext } from '@/stores/workbench/registration';
import { installSendShortcut } from './sendShortcut';
import { REQUEST_PANEL_READS } from './model/panelReads';

// The request kinds' views load on first use.
const RequestPanel = lazyView(() => import('./components/RequestPanel'), 'RequestPanel');
const WebSocketPanel = lazyView(() => import('./components/WebSocketEditor'), 'WebSocketPanel');
const MqttPanel = lazyView(() => import('./components/MqttEditor'), 'MqttPanel');
const GraphqlPanel = lazyView(() => import('./components/GraphqlEditor'), 'GraphqlPanel');
const GrpcPanel = lazyView(() => import('./components/GrpcEditor'), 'GrpcPanel');

let installed = false;
let painted: () => Promise<void> = () => Promise.resolve();

// The page is idle between the answers it awaits before its first frame too: what waits for an
// idle moment also waits for that frame, so it does not take the main thread from it.
function whenIdle(run: () => void): void {
  void painted().then(() => {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 2000 });
    else setTimeout(run, 500);
  });
}

/**
 * The live connections follow the active tab from the moment a WebSocket or MQTT tab is first
 * active (a connection exists only there), or once the page is idle: their code is not part of
 * the first frame unless that frame shows such a tab.
 */
function followLiveConnections(): void {
  const live = () => {
    const kind = useRequestTabsStore.getState().getActiveTab()?.kind;
    return !!kind && (isWebSocketKind(kind) || isMqttKind(kind));
  };
  let stop = () => {};
  let loading = false;
  const load = () => {
    if (loading) return;
    loading = true;
    stop();
    void import('./connections').then((m) => m.installConnectionController());
  };
  if (live()) return load();
  stop = useRequestTabsStore.subscribe(() => live() && load());
  whenIdle(load);
}

/** The request kinds' panels (editor and response in one view), Control+Enter and the live connections. */
export function registerRequestKinds(): void {
  registerTabPanel('http', { Panel: RequestPanel, panelReads: REQUEST_PANEL_READS, layout: 'full', settings: settingsFor('http') });
  registerTabPanel('graphql', { Panel: GraphqlPanel, layout: 'full', settings: settingsFor('graphql') });
  registerTabPanel('grpc', { Panel: GrpcPanel, layout: 'full', settings: settingsFor('grpc') });
  registerTabPanel('websocket', { Panel: WebSocketPanel, layout: 'full', settings: settingsFor('websocket') });
  registerTabPanel('mqtt', { Panel: MqttPanel, layout: 'full', settings: settingsFor('mqtt') });
  if (!installed && typeof window !== 'undefined') {
    installed = true;
    installSendShortcut();
    followLiveConnections();
    // The script sandbox starts ahead of the first send, once the page is idle: its worker is
    // not part of the first frame.
    whenIdle(() => void import('@/features/scripts').then((m) => m.warmScriptSandbox()));
  }
}

/** The request kinds' panels; every send takes the variables of the tab's environment (the send service's own source). */
export function register(context?: Pick<RegistrationContext, 'afterFirstPaint'>): void {
  const afterFirstPaint = context?.afterFirstPaint;
  if (afterFirstPaint) painted = () => afterFirstPaint();
  registerRequestKinds();
}
