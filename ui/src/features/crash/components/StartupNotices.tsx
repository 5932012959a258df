import { useEffect, useState } from 'react';
import { Alert, Box } from '@mui/material';
import { crashApi } from '../api';

/**
 * What the start had to tell the user (a database file kept aside, an import that did not finish):
 * each stays over every face, the sign-in screen too, until dismissed.
 */
export function StartupNotices() {
  const [notices, setNotices] = useState<string[]>([]);
  useEffect(() => {
    let current = true;
    crashApi.startupNotices()
      .then((list) => {
        if (current && Array.isArray(list)) setNotices(list);
      })
      .catch((e: unknown) => console.warn('Could not read the start-up notices:', e));
    return () => {
      current = false;
    };
  }, []);
  if (notices.length === 0) return null;
  return (
    <Box sx={{ position: 'fixed', top: 48, left: '50%', transform: 'translateX(-50%)', width: 'min(720px, 92vw)', zIndex: 1400, display: 'flex', flexDirection: 'column', gap: 1 }}>
      {notices.map((text, i) => (
        <Alert key={i} severity="warning" data-testid="startup-notice" onClose={() => setNotices((list) => list.filter((_, at) => at !== i))}>
          {text}
        </Alert>
      ))}
    </Box>
  );
}
