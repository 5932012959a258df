import { registerTabPanel } from '@/stores/tabKinds/registry';
import { lazyView } from '@/components/lazyView';

// Each panel loads when first shown; the two editor panels pull in the code editor.
const MarkdownPanel = lazyView(() => import('./components/MarkdownPanel'), 'MarkdownPanel');
const CodePanel = lazyView(() => import('./components/CodePanel'), 'CodePanel');
const InsightPanel = lazyView(() => import('./components/InsightPanel'), 'InsightPanel');
const WebPanel = lazyView(() => import('./components/WebPanel'), 'WebPanel');

/** The panels of the Markdown, code, Insight and web page tabs. */
export function register(): void {
  registerTabPanel('markdown', { Panel: MarkdownPanel });
  registerTabPanel('code', { Panel: CodePanel });
  registerTabPanel('insight', { Panel: InsightPanel });
  registerTabPanel('web', { Panel: WebPanel });
}
