export { UpdateDialog } from './UpdateDialog';
export { UpdateToast } from './UpdateToast';
export { checkForUpdates, runUpdate, setUpdateHooks, startUpdater } from './updateService';
export { useUpdateStore, isUpdateBusy } from './useUpdateStore';
