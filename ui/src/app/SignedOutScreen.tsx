import { Box, Typography } from '@mui/material';
import { AppLogo } from '@/components/AppLogo';

/** The face shown while no account is active; the accounts area draws its sign-in screen here. */
export function SignedOutScreen() {
  return (
    <Box data-testid="signed-out" sx={{ flex: 1, display: 'grid', placeItems: 'center', p: 4 }}>
      <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 2, textAlign: 'center' }}>
        <AppLogo size={32} />
        <Typography component="h1" sx={{ fontSize: 20, fontWeight: 600 }}>
          Sign in to Brevane
        </Typography>
        <Typography sx={{ color: 'text.secondary', maxWidth: 420 }}>No account is signed in on this device.</Typography>
      </Box>
    </Box>
  );
}
