// The tunnels area's public face; it joins the program through ./register.ts.
// Mock shares read the same request log view and runtime store.
export { useTunnelStore } from './useTunnelStore';
export { useTunnelRuntimeStore, init as initTunnelRuntime } from './tunnelRuntime';
export { RequestLogView } from './components/RequestLogView';
export { tunnelService } from './api';
export { defaultStatus as defaultTunnelStatus } from './model';
export type { TunnelDefinition, ReplayRequest } from './api';
