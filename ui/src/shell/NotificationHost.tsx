import { Alert, Snackbar } from '@mui/material';
import { useNotificationStore } from '@/stores/useNotificationStore';

export function NotificationHost() {
  const notification = useNotificationStore((s) => s.notification);
  const clear = useNotificationStore((s) => s.clearNotification);
  return (
    <Snackbar
      key={notification?.id}
      open={!!notification}
      autoHideDuration={8000}
      onClose={() => clear()}
      anchorOrigin={{ vertical: 'bottom', horizontal: 'center' }}
    >
      {notification ? (
        <Alert variant="filled" severity={notification.severity} onClose={clear} sx={{ width: '100%' }}>
          {notification.message}
        </Alert>
      ) : undefined}
    </Snackbar>
  );
}
