import './styles/index.css';
import { installBrowserBridge } from './platform/browserShell';
import { installCrashIntake } from './services/crashIntake';
import { startUi } from './shell/startUi';

installBrowserBridge();
installCrashIntake();
startUi();
