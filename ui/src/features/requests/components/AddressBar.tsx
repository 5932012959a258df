import { Box } from '@mui/material';
import type { ReactNode } from 'react';
import type { RequestTab } from '@/stores/requestTabs/model';
import { getTabKind } from '@/stores/tabKinds/registry';
import { VariableInput } from '@/components/variables/VariableInput';
import { CopyCurlButton } from './CopyCurlButton';

// The address bar of every request editor: the choice in front (the method of
// an HTTP request, the kind of the others) given as the child, the URL with
// its variables, Copy as cURL when the request can be copied, and the send or
// connect button after the bar.

export interface AddressBarProps {
  tab: RequestTab;
  readOnly: boolean;
  onUrl: (url: string) => void;
  copyable: boolean;
  action: ReactNode;
  children: ReactNode;
}

export function AddressBar({ tab, readOnly, onUrl, copyable, action, children }: AddressBarProps) {
  return (
    <Box sx={{ display: 'flex', gap: 1, p: 1.5, alignItems: 'center', flexShrink: 0 }}>
      <Box sx={{ display: 'flex', flex: 1, border: '1px solid var(--color-border)', borderRadius: 1, alignItems: 'center', backgroundColor: 'var(--color-input-bg)' }}>
        {children}
        <VariableInput
          value={tab.url}
          placeholder={getTabKind(tab.kind).urlPlaceholder}
          readOnly={readOnly}
          onChange={(e) => onUrl(e.target.value)}
          collectionId={tab.collectionId ?? null}
          enableVariableSuggestions
          enableVariablePeek
          fullWidth
          sx={{ px: 0.5 }}
          ariaLabel="URL"
        />
        {copyable && <CopyCurlButton tab={tab} />}
      </Box>
      {action}
    </Box>
  );
}
