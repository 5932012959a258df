import '@/theme/index.css';
import { installBrowserBridge } from '@/platform/browserShell';
import { installCrashIntake } from '@/services/crashIntake';
import { startUi } from './startUi';

installBrowserBridge();
installCrashIntake();
void startUi();
