// The tunnels area's public face; it joins the program through ./register.ts.
// Mock shares read the same request log view and runtime store; the
// assistant's tools manage the standalone tunnels through the same stores.
export { useTunnelStore } from './useTunnelStore';
export { useTunnelRuntimeStore, init as initTunnelRuntime, tunnelTrafficWatched, requestListGap, applyTunnelEvents, watchTunnelTraffic, type InflightEntry, type ListedRecord } from './tunnelRuntime';
export { RequestLogView } from './components/RequestLogView';
export { tunnelService } from './api';
export { defaultStatus as defaultTunnelStatus, isMockKey, isRunning as isTunnelRunning, parseLocalTarget, PUBLIC_SUFFIX, replayRequestOf, validateSubdomain } from './model';
export type { UiStatus as TunnelUiStatus } from './model';
export { closeTunnelTabs, renameTunnelTabs } from './actions';
export type { TunnelDefinition, ReplayRequest, TunnelRequestRecord } from './api';
