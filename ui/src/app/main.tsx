import '@/theme/index.css';
import { installBrowserBridge } from '@/platform/browserShell';
import { getBridge } from '@/platform/bridge';
import { startPageStorage } from '@/platform/pageStorage';

installBrowserBridge();

// In the browser shell the page's storage is the program's copy, held in the
// page's memory (see platform/pageStorage): every store reads it as its module
// loads, so the rest of the bundle loads after it.
async function boot(): Promise<void> {
  const bridge = getBridge();
  if (bridge?.shell === 'browser') {
    await startPageStorage(bridge);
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
