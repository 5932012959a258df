import '@/theme/index.css';
import { installBrowserBridge } from '@/platform/browserShell';
import { getBridge } from '@/platform/bridge';
import { keepPageStorage, restorePageStorage } from '@/platform/pageStorage';

installBrowserBridge();

// In the browser shell the page's storage comes back from the program first
// (see platform/pageStorage): every store reads it as its module loads, so the
// rest of the bundle loads after it.
async function boot(): Promise<void> {
  const bridge = getBridge();
  if (bridge?.shell === 'browser') {
    await restorePageStorage(bridge).catch((err) => console.warn('Restoring the page storage failed:', err));
    keepPageStorage(bridge);
  }
  const [{ installCrashIntake }, { installCrashReporter }, { startUi }] = await Promise.all([
    import('@/services/crashIntake'),
    import('@/features/crash'),
    import('./startUi'),
  ]);
  installCrashIntake();
  installCrashReporter();
  await startUi();
}

void boot();
