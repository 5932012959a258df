import { registerTabPanel } from '@/stores/tabKinds/registry';
import { settingsFor } from '@/services/send';
import { lazyView } from '@/components/lazyView';
import { currentVariables } from '@/features/environments';
import { installSendShortcut, setRequestSources } from './sendService';
import { installConnectionController } from './connections';
import { warmScriptSandbox } from '@/features/scripts';

// The request kinds' views load on first use.
const RequestPanel = lazyView(() => import('./components/RequestPanel'), 'RequestPanel');
const WebSocketPanel = lazyView(() => import('./components/WebSocketEditor'), 'WebSocketPanel');
const MqttPanel = lazyView(() => import('./components/MqttEditor'), 'MqttPanel');
const GraphqlPanel = lazyView(() => import('./components/GraphqlEditor'), 'GraphqlPanel');
const GrpcPanel = lazyView(() => import('./components/GrpcEditor'), 'GrpcPanel');

let installed = false;

function whenIdle(run: () => void): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 500);
}

/** The request kinds' panels (editor and response in one view), Control+Enter and the live connections. */
export function registerRequestKinds(): void {
  registerTabPanel('http', { Panel: RequestPanel, layout: 'full', settings: settingsFor('http') });
  registerTabPanel('graphql', { Panel: GraphqlPanel, layout: 'full', settings: settingsFor('graphql') });
  registerTabPanel('grpc', { Panel: GrpcPanel, layout: 'full', settings: settingsFor('grpc') });
  registerTabPanel('websocket', { Panel: WebSocketPanel, layout: 'full', settings: settingsFor('websocket') });
  registerTabPanel('mqtt', { Panel: MqttPanel, layout: 'full', settings: settingsFor('mqtt') });
  if (!installed && typeof window !== 'undefined') {
    installed = true;
    installSendShortcut();
    installConnectionController();
    // The script sandbox starts ahead of the first send, once the page is idle: its worker is
    // not part of the first frame.
    whenIdle(warmScriptSandbox);
  }
}

/** The request kinds' panels, with the variables of the tab's environment for every send. */
export function register(): void {
  registerRequestKinds();
  setRequestSources({ variablesFor: (tab) => currentVariables(tab.collectionId) as Record<string, string> });
}
