import { useEffect, useMemo, useRef, useState } from 'react';
import { Alert, Autocomplete, Box, Button, CircularProgress, IconButton, TextField, ToggleButton, ToggleButtonGroup, Tooltip } from '@mui/material';
import { Check, Copy, Filter, Search, WrapText, X } from 'lucide-react';
import { CodeEditor } from '@/components/codeEditor';
import { EmptyState } from '@/components/EmptyState';
import { useCopyFlash } from '@/components/useCopyFlash';
import { LargeBodyView } from './LargeBodyView';
import { findInLayout, layoutBody, suggestPaths, type BodyLayoutResult } from '../bodyViewClient';
import { FORMAT_LIMIT, formatSize, pathSuggestions, shownText, type BodyFormat } from '../model/responseView';

// A body shown read-only: the response of a request tab, and the bodies a
// tunnel or a mock share relayed. Format choice, HTML preview, wrapping, a
// JSONPath filter, search and copy.

/** Bodies above this are shown cut, with "Show all", so the view stays responsive. */
export const SHOWN_BODY_LIMIT = 2 * 1024 * 1024;
/**
 * Bodies above this are formatted, filtered and searched off the page's
 * thread and drawn a screenful of rows at a time instead of in the editor.
 */
export const LARGE_BODY = 1024 * 1024;
/** A large body's filter waits for typing to pause before it runs again. */
const LARGE_FILTER_PAUSE_MS = 250;

export type BodyViewMode = 'pretty' | 'preview';

export interface BodyViewerProps {
  body: string;
  bodyFormat: BodyFormat;
  onBodyFormat(format: BodyFormat): void;
  viewMode: BodyViewMode;
  onViewMode(mode: BodyViewMode): void;
  /** Which empty text a request tab shows without a body. */
  isWs?: boolean;
  isMqtt?: boolean;
  testId?: string;
}

/** The laid-out rows of a large body for a format and a filter; null while they are made. */
function useLargeLayout(body: string | null, format: BodyFormat, filter: string): BodyLayoutResult | null {
  const [result, setResult] = useState<BodyLayoutResult | null>(null);
  useEffect(() => {
    if (body === null) {
      setResult(null);
      return;
    }
    let live = true;
    // The first rows of a large JSON body show while the rest is laid out.
    const run = () =>
      void layoutBody(body, format, filter, (first) => live && setResult(first)).then((r) => {
        if (live) setResult(r);
      });
    const timer = filter.trim() ? setTimeout(run, LARGE_FILTER_PAUSE_MS) : null;
    if (!timer) run();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
    };
  }, [body, format, filter]);
  return result;
}

function useSuggestions(body: string, filter: string, open: boolean, large: boolean): string[] {
  const small = useMemo(() => (open && !large ? pathSuggestions(body.length > FORMAT_LIMIT ? '' : body, filter) : []), [body, filter, open, large]);
  const [far, setFar] = useState<string[]>([]);
  useEffect(() => {
    if (!open || !large) return;
    let live = true;
    void suggestPaths(body, filter).then((s) => {
      if (live) setFar(s);
    });
    return () => {
      live = false;
    };
  }, [body, filter, open, large]);
  return large ? far : small;
}

const emptyText = (isWs?: boolean, isMqtt?: boolean) =>
  isWs ? 'Connect and send messages to see the log here.' : isMqtt ? 'Connect, subscribe and publish to see messages here.' : 'Click Send to get a response.';

export function BodyViewer({ body, bodyFormat, onBodyFormat, viewMode, onViewMode, isWs, isMqtt, testId = 'response-body' }: BodyViewerProps) {
  const [wrap, setWrap] = useState(false);
  const [filterOpen, setFilterOpen] = useState(false);
  const [filter, setFilter] = useState('');
  const [showAll, setShowAll] = useState(false);
  const { copied, copy } = useCopyFlash();
  const [findOpen, setFindOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const preview = viewMode === 'preview' && bodyFormat === 'html';
  const large = body.length > LARGE_BODY;
  const text = useMemo(() => (large ? '' : shownText(body, bodyFormat, filter)), [large, body, bodyFormat, filter]);
  const cut = !showAll && text.length > SHOWN_BODY_LIMIT;
  const visible = cut ? text.slice(0, SHOWN_BODY_LIMIT) : text;
  const suggestions = useSuggestions(body, filter, filterOpen, large);
  const laid = useLargeLayout(large && !preview ? body : null, bodyFormat, filter);

  if (!body) return <EmptyState description={emptyText(isWs, isMqtt)} />;
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 0.5, flexShrink: 0 }}>
        <ToggleButtonGroup size="small" exclusive value={bodyFormat} onChange={(_e, v: BodyFormat | null) => v && onBodyFormat(v)} aria-label="Body format">
          {(['json', 'xml', 'html', 'raw'] as const).map((f) => (
            <ToggleButton key={f} value={f} sx={{ py: 0.25, px: 1, fontSize: 12 }}>
              {f === 'raw' ? 'Raw' : f.toUpperCase()}
            </ToggleButton>
          ))}
        </ToggleButtonGroup>
        <Button size="small" variant={viewMode === 'preview' ? 'contained' : 'text'} onClick={() => onViewMode(viewMode === 'preview' ? 'pretty' : 'preview')}>
          Preview
        </Button>
        {/* The view is always pretty-printed; Beautify takes the chosen format again. */}
        <Button size="small" onClick={() => onBodyFormat(bodyFormat)}>
          Beautify
        </Button>
        <Box sx={{ flex: 1 }} />
        <Tooltip title="Wrap lines">
          <IconButton size="small" aria-label="Wrap lines" onClick={() => setWrap((w) => !w)} color={wrap ? 'primary' : 'default'}>
            <WrapText size={16} />
          </IconButton>
        </Tooltip>
        <Tooltip title="Filter (JSONPath)">
          <IconButton size="small" aria-label="Filter (JSONPath)" onClick={() => setFilterOpen((o) => !o)} color={filterOpen || filter ? 'primary' : 'default'}>
            <Filter size={16} />
          </IconButton>
        </Tooltip>
        <Tooltip title="Search">
          <IconButton
            size="small"
            aria-label="Search"
            color={large && findOpen ? 'primary' : 'default'}
            onClick={() => {
              if (large) {
                setFindOpen((o) => !o);
                return;
              }
              const host = area.current?.querySelector('textarea') ?? null;
              host?.focus();
              host?.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', code: 'KeyF', ctrlKey: true, bubbles: true }));
            }}
          >
            <Search size={16} />
          </IconButton>
        </Tooltip>
        <Tooltip title={copied ? 'Copied' : 'Copy'}>
          <IconButton
            size="small"
            aria-label="Copy"
            onClick={() => copy(body)}
          >
            {copied ? <Check size={16} /> : <Copy size={16} />}
          </IconButton>
        </Tooltip>
      </Box>
      {filterOpen && (
        <Box sx={{ px: 1.5, pb: 0.5, display: 'flex', gap: 1, alignItems: 'center' }}>
          <Autocomplete
            freeSolo
            size="small"
            fullWidth
            options={suggestions}
            inputValue={filter}
            onInputChange={(_e, v) => setFilter(v)}
            filterOptions={(o) => o}
            renderInput={(params) => (
              <TextField {...params} placeholder="$.payload" slotProps={{ ...params.slotProps, htmlInput: { ...params.slotProps.htmlInput, 'aria-label': 'JSONPath filter' } }} />
            )}
          />
          {filter && (
            <IconButton size="small" aria-label="Clear filter" onClick={() => setFilter('')}>
              <X size={14} />
            </IconButton>
          )}
        </Box>
      )}
      {cut && (
        <Alert
          severity="info"
          sx={{ mx: 1.5, mb: 0.5, py: 0 }}
          action={
            <Button size="small" onClick={() => setShowAll(true)}>
              Show all
            </Button>
          }
        >
          Showing the first {formatSize(SHOWN_BODY_LIMIT)} of {formatSize(text.length)}.
        </Alert>
      )}
      <Box ref={area} sx={{ flex: 1, minHeight: 0, display: 'flex' }} data-testid={testId}>
        {preview ? (
          <Box component="iframe" title="Response preview" sandbox="allow-scripts" srcDoc={body} sx={{ flex: 1, minHeight: 200, border: 0, backgroundColor: '#fff' }} />
        ) : large ? (
          laid?.layout ? (
            <LargeBodyView
              layout={laid.layout}
              layoutId={laid.layoutId}
              language={bodyFormat}
              findOpen={findOpen}
              onCloseFind={() => setFindOpen(false)}
              find={(query, from) => findInLayout(laid.layoutId, query, from)}
            />
          ) : laid ? (
            <EmptyState description="This body is too large to show here; Copy takes it whole." />
          ) : (
            <Box sx={{ flex: 1, display: 'grid', placeItems: 'center' }}>
              <CircularProgress size={20} aria-label="Formatting response" />
            </Box>
          )
        ) : (
          <CodeEditor
            key={`${wrap}`}
            value={visible}
            language={bodyFormat === 'raw' ? 'text' : bodyFormat}
            options={{ readOnly: true, wordWrap: wrap ? 'on' : 'off', lineNumbers: 'on' }}
            minHeight={80}
            ariaLabel="Response body"
          />
        )}
      </Box>
    </Box>
  );
}
