export { getBridge, type BrevaneBridge, type BridgeMessage } from './bridge';
export { installBrowserBridge } from './browserShell';
export { invoke } from './invoke';
export { listen, type AppEvent, type UnlistenFn } from './events';
export * as appWindow from './window';
export { getCurrentWindow, type AppWindow } from './window';
export * as dialog from './dialog';
export * as clipboard from './clipboard';
