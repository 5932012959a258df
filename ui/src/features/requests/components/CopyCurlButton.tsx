import { useState } from 'react';
import { IconButton, Tooltip } from '@mui/material';
import { Check, Copy } from 'lucide-react';
import { copyAsCurl } from '../curl';
import { currentTab } from './useTabFields';

/** Copies the tab's request, as it is at the click, as a cURL command; the tooltip says how it went. */
export function CopyCurlButton({ tabId }: { tabId: string }) {
  const [state, setState] = useState<{ ok: boolean; text: string }>({ ok: false, text: 'Copy as cURL' });
  return (
    <Tooltip title={state.text}>
      <IconButton
        size="small"
        aria-label="Copy as cURL"
        sx={{ mr: 0.5 }}
        onClick={async () => {
          setState({ ok: false, text: 'Copy as cURL' });
          try {
            const tab = currentTab(tabId);
            if (!tab) return;
            await copyAsCurl(tab);
            setState({ ok: true, text: 'Copied' });
            setTimeout(() => setState({ ok: false, text: 'Copy as cURL' }), 1200);
          } catch (err) {
            setState({ ok: false, text: err instanceof Error ? err.message : String(err) });
          }
        }}
      >
        {state.ok ? <Check size={16} /> : <Copy size={16} />}
      </IconButton>
    </Tooltip>
  );
}
