import { registerTabPanel } from '@/stores/tabKinds/registry';
import { settingsFor } from '@/services/send';
import { RequestPanel } from './components/RequestPanel';
import { installSendShortcut } from './sendService';

let installed = false;

/** The HTTP kind's panel (editor and response in one view) and Control+Enter. */
export function registerRequestKinds(): void {
  registerTabPanel('http', { Panel: RequestPanel, layout: 'full', settings: settingsFor('http') });
  if (!installed && typeof window !== 'undefined') {
    installed = true;
    installSendShortcut();
  }
}
