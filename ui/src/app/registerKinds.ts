import { registerBuiltinTabKinds } from '@/stores/tabKinds/builtinKinds';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { registerDocumentKinds } from '@/features/documents';
import { initHistory } from '@/features/history';
import { registerRequestKinds } from '@/features/requests';
import { ConsoleTabPanel } from '@/shell/console/ConsoleTabPanel';

let done = false;

/** The kinds of the workbench, then the panels the program already has. */
export function registerWorkbenchKinds(): void {
  if (done) return;
  done = true;
  registerBuiltinTabKinds();
  registerTabPanel('console', { Panel: ConsoleTabPanel });
  registerDocumentKinds();
  initHistory();
  registerRequestKinds();
}
