import { Box } from '@mui/material';
import { memo, type ReactNode } from 'react';
import { getTabKind } from '@/stores/tabKinds/registry';
import { VariableInput } from '@/components/variables/VariableInput';
import { CopyCurlButton } from './CopyCurlButton';

// The address bar of every request editor: the choice in front (the method of
// an HTTP request, the kind of the others) given as the child, the URL with
// its variables, Copy as cURL when the request can be copied, and the send or
// connect button after the bar. It takes the few fields it shows, not the
// tab, so an edit elsewhere in the request does not draw it again.

export interface AddressBarProps {
  tabId: string;
  kind: string;
  url: string;
  collectionId: string | null;
  readOnly: boolean;
  onUrl: (url: string) => void;
  copyable: boolean;
  action: ReactNode;
  children: ReactNode;
}

export const AddressBar = memo(function AddressBar({ tabId, kind, url, collectionId, readOnly, onUrl, copyable, action, children }: AddressBarProps) {
  return (
    <Box sx={{ display: 'flex', gap: 1, p: 1.5, alignItems: 'center', flexShrink: 0 }}>
      <Box sx={{ display: 'flex', flex: 1, border: '1px solid var(--color-border)', borderRadius: 1, alignItems: 'center', backgroundColor: 'var(--color-input-bg)' }}>
        {children}
        <VariableInput
          value={url}
          placeholder={getTabKind(kind).urlPlaceholder}
          readOnly={readOnly}
          onChange={(e) => onUrl(e.target.value)}
          collectionId={collectionId}
          enableVariableSuggestions
          enableVariablePeek
          fullWidth
          sx={{ px: 0.5 }}
          ariaLabel="URL"
        />
        {copyable && <CopyCurlButton tabId={tabId} />}
      </Box>
      {action}
    </Box>
  );
});
