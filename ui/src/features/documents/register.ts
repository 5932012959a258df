import { lazy } from 'react';
import { registerTabPanel } from '@/stores/tabKinds/registry';
import { InsightPanel } from './components/InsightPanel';
import { WebPanel } from './components/WebPanel';

// The two editor panels pull in the code editor; they load when first shown.
const MarkdownPanel = lazy(() => import('./components/MarkdownPanel').then((m) => ({ default: m.MarkdownPanel })));
const CodePanel = lazy(() => import('./components/CodePanel').then((m) => ({ default: m.CodePanel })));

/** The panels of the Markdown, code, Insight and web page tabs. */
export function register(): void {
  registerTabPanel('markdown', { Panel: MarkdownPanel });
  registerTabPanel('code', { Panel: CodePanel });
  registerTabPanel('insight', { Panel: InsightPanel });
  registerTabPanel('web', { Panel: WebPanel });
}
