// A result as a chart: picked from the column types until the user chooses,
// drawn from the rows already fetched, exported as SVG or copied as PNG.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Box, Button, Checkbox, FormControlLabel, Link, ListItemText, MenuItem, Select, Switch, TextField, Typography } from '@mui/material';
import { textFileTarget } from '@/platform/textFiles';
import { showNotification } from '@/stores/useNotificationStore';
import type { CellValue } from '../formats/cellText';
import { autoChartConfig, chartDataFor, configForType, defaultChartConfig, type Aggregation, type ChartColumn, type ChartConfig, type ChartSort, type ChartType } from './chartModel';
import { copyChartPng, exportChartSvg } from './chartExport';
import { BarChart, Legend, LineChart, Message, PieChart, ScatterChart } from './ChartViews';

const AGGREGATIONS: [Aggregation, string][] = [
  ['sum', 'Sum'],
  ['avg', 'Avg'],
  ['count', 'Count'],
  ['min', 'Min'],
  ['max', 'Max'],
  ['none', 'None (raw rows)'],
];
const SORTS: [ChartSort, string][] = [
  ['x-asc', 'X ascending'],
  ['x-desc', 'X descending'],
  ['y-desc', 'Y descending'],
  ['y-asc', 'Y ascending'],
  ['none', 'Unsorted'],
];
const TYPES: [ChartType, string][] = [
  ['bar', 'Bar'],
  ['line', 'Line'],
  ['pie', 'Pie'],
  ['scatter', 'Scatter'],
];

const notify = (kind: 'success' | 'error', message: string) => showNotification(message, kind);

function useWidth() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(600);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(([e]) => setWidth(Math.max(120, Math.floor(e.contentRect.width))));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return { ref, width };
}

function Control({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.25 }}>
      <Typography component="span" sx={{ fontSize: 10, color: 'var(--color-text-muted)', textTransform: 'uppercase', letterSpacing: 0.4 }}>
        {label}
      </Typography>
      {children}
    </Box>
  );
}

const selectSx = { fontSize: 'var(--text-xs)', minWidth: 96, '& .MuiSelect-select': { py: 0.5 } };

/** One labelled single choice of the chart's controls. */
function Choice<T extends string>(props: { label: string; value: T; options: readonly (readonly [T, string])[]; onChange: (v: T) => void }) {
  return (
    <Control label={props.label}>
      <Select size="small" sx={selectSx} value={props.value} displayEmpty onChange={(e) => props.onChange(e.target.value as T)} inputProps={{ 'aria-label': props.label }}>
        {props.options.map(([v, l]) => (
          <MenuItem key={v} value={v}>
            {l}
          </MenuItem>
        ))}
      </Select>
    </Control>
  );
}

export function ResultChart(props: { columns: ChartColumn[]; rows: CellValue[][]; hasMore?: boolean; loadingMore?: boolean; onFetchAll?: () => void }) {
  const { columns, rows } = props;
  const [auto, setAuto] = useState(true);
  const [manual, setManual] = useState<ChartConfig | null>(null);
  const [stacked, setStacked] = useState(false);
  const svgRef = useRef<SVGSVGElement | null>(null);
  const { ref, width } = useWidth();

  const autoConfig = useMemo(() => autoChartConfig(columns, rows), [columns, rows]);
  const config = auto ? autoConfig : manual;
  const data = useMemo(() => (config ? chartDataFor(columns, rows, config) : null), [columns, rows, config]);

  const change = (patch: Partial<ChartConfig>) => {
    setManual({ ...(config ?? defaultChartConfig(columns)), ...patch });
    setAuto(false);
  };
  const chooseType = (t: ChartType | 'auto') => {
    if (t === 'auto') {
      setAuto(true);
      setManual(null);
      return;
    }
    setManual(configForType(t, columns, config));
    setAuto(false);
  };

  const names = columns.map((c) => c.name);
  const multiY = !config || config.type === 'bar' || config.type === 'line';

  let drawing: React.ReactNode;
  if (!config) drawing = <Message text="No suitable columns for a chart — pick an X and at least one Y column above." />;
  else if (!data || data.series.length === 0) {
    if (config.type === 'pie') drawing = <Message text="Pick a category column and a non-negative numeric column to see a pie chart." />;
    else if (config.type === 'scatter') drawing = <Message text="Pick two numeric columns to see a scatter plot." />;
    else drawing = <Message text="Pick an X column and at least one Y column to see a chart." />;
  } else if (config.type === 'bar') drawing = <BarChart data={data} width={width} svgRef={svgRef} stacked={stacked} />;
  else if (config.type === 'line') drawing = <LineChart data={data} width={width} svgRef={svgRef} />;
  else if (config.type === 'pie') drawing = <PieChart data={data} width={width} svgRef={svgRef} />;
  else drawing = <ScatterChart data={data} width={width} svgRef={svgRef} />;

  const exportDeps = { ...textFileTarget(), notify };
  const n = rows.length;

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1, p: 1.5, minHeight: 0, overflow: 'auto' }} data-testid="db-result-chart">
      <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1.5, alignItems: 'flex-end' }}>
        <Choice label="Type" value={auto ? 'auto' : (config?.type ?? 'auto')} options={[['auto', 'Auto'], ...TYPES] as const} onChange={(v) => chooseType(v as ChartType | 'auto')} />
        <Choice label="X" value={config?.xColumn ?? ''} options={names.map((c) => [c, c] as const)} onChange={(v) => change({ xColumn: v })} />
        <Control label="Y">
          <Select
            size="small"
            sx={selectSx}
            multiple={multiY}
            value={multiY ? (config?.yColumns ?? []) : (config?.yColumns[0] ?? '')}
            displayEmpty
            renderValue={(v) => (Array.isArray(v) ? (v.length ? v.join(', ') : '—') : v || '—')}
            onChange={(e) => {
              const v = e.target.value;
              change({ yColumns: Array.isArray(v) ? v : v ? [String(v)] : [] });
            }}
            inputProps={{ 'aria-label': 'Y' }}
          >
            {names.map((c) => (
              <MenuItem key={c} value={c} dense>
                {multiY && <Checkbox size="small" checked={config?.yColumns.includes(c) ?? false} sx={{ p: 0.25, mr: 0.5 }} />}
                <ListItemText primary={c} />
              </MenuItem>
            ))}
          </Select>
        </Control>
        {config?.type !== 'scatter' && (
          <Choice label="Group by" value={config?.groupByColumn ?? ''} options={[['', 'None'] as const, ...names.map((c) => [c, c] as const)]} onChange={(v) => change({ groupByColumn: v || null })} />
        )}
        <Choice label="Aggregation" value={config?.aggregation ?? 'sum'} options={AGGREGATIONS} onChange={(v) => change({ aggregation: v })} />
        <Choice label="Sort" value={config?.sort ?? 'x-asc'} options={SORTS} onChange={(v) => change({ sort: v })} />
        {(config?.type === 'pie' || config?.type === 'bar') && (
          <Control label="Top N">
            <TextField
              size="small"
              type="number"
              value={config.topN ?? ''}
              onChange={(e) => {
                const v = Math.floor(Number(e.target.value));
                change({ topN: e.target.value === '' || !Number.isFinite(v) || v < 1 ? null : v });
              }}
              slotProps={{ htmlInput: { min: 1, 'aria-label': 'Top N', style: { fontSize: 'var(--text-xs)', padding: '4px 8px', width: 56 } } }}
            />
          </Control>
        )}
        {config?.type === 'bar' && (
          <FormControlLabel
            control={<Switch size="small" checked={stacked} onChange={(e) => setStacked(e.target.checked)} />}
            label={<Typography sx={{ fontSize: 'var(--text-xs)' }}>{stacked ? 'Stacked' : 'Grouped'}</Typography>}
          />
        )}
        <Box sx={{ flex: 1 }} />
        <Box sx={{ display: 'flex', gap: 0.5 }}>
          <Button size="small" onClick={() => void exportChartSvg(svgRef.current, exportDeps)}>
            Export chart as SVG…
          </Button>
          <Button size="small" onClick={() => void copyChartPng(svgRef.current, notify)}>
            Copy chart as PNG to clipboard
          </Button>
        </Box>
      </Box>
      <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
        {`Chart uses the ${n} ${n === 1 ? 'row' : 'rows'} already fetched. `}
        {props.hasMore &&
          (props.loadingMore ? (
            'Fetching…'
          ) : (
            <Link component="button" onClick={props.onFetchAll} sx={{ fontSize: 'inherit' }}>
              Fetch all
            </Link>
          ))}
      </Typography>
      <Box ref={ref} sx={{ width: '100%' }}>
        {drawing}
      </Box>
      {data && config && config.type !== 'pie' && <Legend names={data.series.map((s) => s.name)} />}
      {data?.truncated && <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-status-warning)' }}>{`Showing ${data.pointCount} points (capped).`}</Typography>}
    </Box>
  );
}
