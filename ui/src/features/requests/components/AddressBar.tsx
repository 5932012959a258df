import { Box } from '@mui/material';
import { memo, useMemo, type ReactNode } from 'react';
import { tabTextSource } from '@/stores/requestTabs/useRequestTabsStore';
import { getTabKind } from '@/stores/tabKinds/registry';
import { VariableInput } from '@/components/variables/VariableInput';
import { CopyCurlButton } from './CopyCurlButton';

// The address bar of every request editor: the choice in front (the method of
// an HTTP request, the kind of the others) given as the child, the URL with
// its variables, Copy as cURL when the request can be copied, and the send or
// connect button after the bar. The URL field reads the URL from the tab
// itself, so a key typed into it draws neither the field nor the bar around it.

export interface AddressBarProps {
  tabId: string;
  kind: string;
  collectionId: string | null;
  readOnly: boolean;
  onUrl: (url: string) => void;
  copyable: boolean;
  action: ReactNode;
  children: ReactNode;
}

const bar = { display: 'flex', gap: 1, p: 1.5, alignItems: 'center', flexShrink: 0 } as const;
const frame = { display: 'flex', flex: 1, border: '1px solid var(--color-control-border)', borderRadius: 1, alignItems: 'center', backgroundColor: 'var(--color-input-bg)' } as const;

export const AddressBar = memo(function AddressBar({ tabId, kind, collectionId, readOnly, onUrl, copyable, action, children }: AddressBarProps) {
  return (
    <Box sx={bar}>
      <Box sx={frame}>
        {children}
        <UrlField tabId={tabId} kind={kind} collectionId={collectionId} readOnly={readOnly} onUrl={onUrl} />
        {copyable && <CopyCurlButton tabId={tabId} />}
      </Box>
      {action}
    </Box>
  );
});

// The field reads the URL from the tab itself and watches it there: a key typed comes back as the
// text the field shows and draws nothing, not even this component.
const UrlField = memo(function UrlField(props: { tabId: string; kind: string; collectionId: string | null; readOnly: boolean; onUrl: (url: string) => void }) {
  const source = useMemo(() => tabTextSource(props.tabId, 'url'), [props.tabId]);
  const { onUrl } = props;
  return (
    <VariableInput
      source={source}
      placeholder={getTabKind(props.kind).urlPlaceholder}
      readOnly={props.readOnly}
      onChange={(e) => onUrl(e.target.value)}
      collectionId={props.collectionId}
      enableVariableSuggestions
      enableVariablePeek
      fullWidth
      className="vi-url"
      ariaLabel="URL"
    />
  );
});
