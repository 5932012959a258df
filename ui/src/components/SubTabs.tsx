import { Tab, Tabs } from '@mui/material';

// The strip of sub-tabs inside a screen (a request's Params, Headers, Body,
// a response's Body and Headers, ...): small labels in their own case, an
// accent indicator under the selected one.

export interface SubTab<V extends string | number = string> {
  label: string;
  value: V;
}

export interface SubTabsProps<V extends string | number = string> {
  tabs: SubTab<V>[];
  value: V;
  onChange: (value: V) => void;
  variant?: 'scrollable' | 'standard' | 'fullWidth';
  scrollButtons?: 'auto' | boolean;
  borderBottom?: boolean;
  dense?: boolean;
  'aria-label'?: string;
}

export function SubTabs<V extends string | number = string>({
  tabs,
  value,
  onChange,
  variant = 'scrollable',
  scrollButtons = 'auto',
  borderBottom = true,
  dense = false,
  'aria-label': ariaLabel,
}: SubTabsProps<V>) {
  const height = dense ? 28 : 32;
  return (
    <Tabs
      value={value}
      onChange={(_e, v: V) => onChange(v)}
      variant={variant}
      scrollButtons={variant === 'scrollable' ? scrollButtons : undefined}
      aria-label={ariaLabel}
      sx={{
        minHeight: height,
        height,
        flexShrink: 0,
        borderBottom: borderBottom ? '1px solid var(--color-border)' : 'none',
        '& .MuiTabs-indicator': { height: 2, backgroundColor: 'var(--color-accent)' },
        '& .MuiTabs-scrollButtons': { width: 24 },
        '& .MuiTab-root': {
          minHeight: height,
          height,
          minWidth: dense ? 0 : 90,
          px: dense ? 1 : 1.5,
          py: 0,
          fontSize: '0.75rem',
          textTransform: 'none',
          fontWeight: 400,
          color: 'var(--color-text-muted)',
          '&.Mui-selected': { color: 'var(--color-text-primary)', fontWeight: 500 },
          '&.Mui-focusVisible': { outline: '1px solid var(--color-focus-ring)', outlineOffset: -1 },
        },
      }}
    >
      {tabs.map((t) => (
        <Tab key={String(t.value)} label={t.label} value={t.value} disableRipple />
      ))}
    </Tabs>
  );
}
