export { UpdateToast } from './UpdateToast';
export { SettingsUpdateLine, UpdateDot, updateWantsAttention, useUpdateAttention } from './SettingsUpdateLine';
export { checkForUpdates, runUpdate, setUpdateHooks, startUpdater } from './updateService';
export { useUpdateStore, isUpdateBusy } from './useUpdateStore';
