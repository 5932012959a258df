import { create } from 'zustand';

// The one toast the shell shows at the bottom of the window.

export type Severity = 'info' | 'success' | 'warning' | 'error';
export interface AppNotification {
  id: number;
  message: string;
  severity: Severity;
}

let counter = 0;

interface NotificationStore {
  notification: AppNotification | null;
  showNotification(message: string, severity?: Severity): void;
  clearNotification(): void;
}

export const useNotificationStore = create<NotificationStore>()((set) => ({
  notification: null,
  showNotification: (message, severity = 'info') => set({ notification: { id: ++counter, message, severity } }),
  clearNotification: () => set({ notification: null }),
}));

export const showNotification = (message: string, severity: Severity = 'info') =>
  useNotificationStore.getState().showNotification(message, severity);
