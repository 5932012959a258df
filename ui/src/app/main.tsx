import '@/theme/index.css';
import { installBrowserBridge } from '@/platform/browserShell';
import { installCrashIntake } from '@/services/crashIntake';
import { installCrashReporter } from '@/features/crash';
import { startUi } from './startUi';

installBrowserBridge();
installCrashIntake();
installCrashReporter();
void startUi();
