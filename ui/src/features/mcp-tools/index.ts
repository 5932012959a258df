// The assistant's tool host: what the AI-access screen and the account
// switch use of it. It joins the program through ./register.ts.
export { useMcpActivityStore, type McpActivityEntry } from './useMcpActivityStore';
export { advanceBridgeGeneration } from './host/dispatch';
export { initMcpBridge } from './host/bridge';
