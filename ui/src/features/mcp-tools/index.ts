// The assistant's tool host: what the account switch and tests use of it.
// It joins the program through ./register.ts.
export { advanceBridgeGeneration } from './host/dispatch';
export { initMcpBridge } from './host/bridge';
