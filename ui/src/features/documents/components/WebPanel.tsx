import { useState } from 'react';
import { Box, IconButton, InputBase, Tooltip, Typography } from '@mui/material';
import { ArrowLeft, ArrowRight, ExternalLink, RefreshCw } from 'lucide-react';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { buildWebAddress, navigate } from '../model/webAddress';
import { PanelHeader } from './PanelHeader';

export function WebPanel({ tab, updateTab }: TabPanelProps) {
  const meta = tab.meta ?? {};
  const history = Array.isArray(meta.webHistory) ? (meta.webHistory as string[]) : tab.url ? [tab.url] : [];
  const index = typeof meta.webHistoryIndex === 'number' ? meta.webHistoryIndex : 0;
  const current = history[index] ?? tab.url ?? '';
  const [typed, setTyped] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [reloads, setReloads] = useState(0);
  // A stored address is checked again before it is shown.
  const shown = current ? buildWebAddress(current) : null;

  const go = (webHistory: string[], webHistoryIndex: number) =>
    updateTab(tab.id, { url: webHistory[webHistoryIndex], meta: { ...tab.meta, webHistory, webHistoryIndex } });

  const submit = () => {
    const result = buildWebAddress(typed ?? current);
    if (!result) return;
    if (!result.ok) return setError(result.error);
    setError(null);
    setTyped(null);
    const next = navigate({ webHistory: history, webHistoryIndex: index }, result.url);
    go(next.webHistory, next.webHistoryIndex);
  };

  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <PanelHeader>
        <Tooltip title="Back">
          <span>
            <IconButton size="small" aria-label="Back" disabled={index <= 0} onClick={() => go(history, index - 1)}>
              <ArrowLeft size={16} />
            </IconButton>
          </span>
        </Tooltip>
        <Tooltip title="Forward">
          <span>
            <IconButton size="small" aria-label="Forward" disabled={index >= history.length - 1} onClick={() => go(history, index + 1)}>
              <ArrowRight size={16} />
            </IconButton>
          </span>
        </Tooltip>
        <Tooltip title="Refresh">
          <IconButton size="small" aria-label="Refresh" onClick={() => setReloads((n) => n + 1)}>
            <RefreshCw size={16} />
          </IconButton>
        </Tooltip>
        <InputBase
          value={typed ?? current}
          placeholder="https://developer.mozilla.org/"
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') submit();
          }}
          inputProps={{ 'aria-label': 'Address' }}
          sx={{ flex: 1, px: 1, height: 28, borderRadius: 'var(--radius-md)', border: '1px solid var(--color-control-border)', backgroundColor: 'var(--color-input-bg)', fontSize: 'var(--text-sm)' }}
        />
        <Tooltip title="Open in browser">
          <span>
            <IconButton
              size="small"
              aria-label="Open in browser"
              disabled={!shown?.ok}
              onClick={() => shown?.ok && window.open(shown.url, '_blank', 'noopener,noreferrer')}
            >
              <ExternalLink size={16} />
            </IconButton>
          </span>
        </Tooltip>
      </PanelHeader>
      {error && <Typography role="alert" sx={{ px: 1.5, py: 1, color: 'error.main', fontSize: 'var(--text-sm)' }}>{error}</Typography>}
      {shown?.ok ? (
        <Box
          component="iframe"
          key={`${shown.url}#${reloads}`}
          title="Web Page"
          src={shown.url}
          sandbox="allow-scripts allow-same-origin allow-forms allow-popups"
          sx={{ flex: 1, border: 0, backgroundColor: '#fff', width: '100%' }}
        />
      ) : (
        <Box sx={{ flex: 1, display: 'grid', placeItems: 'center', color: 'var(--color-text-muted)', p: 3, textAlign: 'center' }}>
          {shown && !shown.ok ? shown.error : 'Enter a URL in the address bar above and press Enter to load a web page.'}
        </Box>
      )}
    </Box>
  );
}
