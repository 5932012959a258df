import { registerWorkbenchOverlay } from '@/stores/workbench/overlays';
import { lazyView } from '@/components/lazyView';

const McpSettingsDialog = lazyView(() => import('./components/McpSettingsDialog'), 'McpSettingsDialog');

/** The "AI access (MCP)" dialog, mounted once at the application root. */
export function register(): void {
  registerWorkbenchOverlay({ id: 'mcp-settings', Component: McpSettingsDialog, place: 'app', order: 30 });
}
