import { registerTabPanel } from '@/stores/tabKinds/registry';
import { settingsFor } from '@/services/send';
import { lazyView } from '@/components/lazyView';
import { currentVariables } from '@/features/environments';
import { installSendShortcut, setRequestSources } from './sendService';
import { installConnectionController } from './connections';

// The request kinds' views load on first use.
const RequestPanel = lazyView(() => import('./components/RequestPanel'), 'RequestPanel');
const WebSocketPanel = lazyView(() => import('./components/WebSocketEditor'), 'WebSocketPanel');
const MqttPanel = lazyView(() => import('./components/MqttEditor'), 'MqttPanel');
const GraphqlPanel = lazyView(() => import('./components/GraphqlEditor'), 'GraphqlPanel');
const GrpcPanel = lazyView(() => import('./components/GrpcEditor'), 'GrpcPanel');

let installed = false;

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
  }
}

/** The request kinds' panels, with the variables of the tab's environment for every send. */
export function register(): void {
  registerRequestKinds();
  setRequestSources({ variablesFor: (tab) => currentVariables(tab.collectionId) as Record<string, string> });
}
