// Results as charts: the role of each column, the chart a result gets on its
// own, the configuration each chart type keeps, and the series built from the
// rows already fetched (aggregated, sorted, capped and cut to the top N).
import { cellText, type CellValue } from '../formats/cellText';

export type ColumnRole = 'numeric' | 'temporal' | 'categorical';
export type ChartType = 'bar' | 'line' | 'pie' | 'scatter';
export type Aggregation = 'sum' | 'avg' | 'count' | 'min' | 'max' | 'none';
export type ChartSort = 'x-asc' | 'x-desc' | 'y-asc' | 'y-desc' | 'none';

export interface ChartColumn {
  name: string;
  typeName: string;
  typeOid?: number | null;
}

export interface ChartConfig {
  type: ChartType;
  xColumn: string;
  yColumns: string[];
  groupByColumn: string | null;
  aggregation: Aggregation;
  sort: ChartSort;
  topN: number | null;
}

export interface ChartPoint {
  x: string;
  xSort: number | string;
  y: number;
}
export interface ChartSeries {
  name: string;
  points: ChartPoint[];
}
export interface ChartData {
  series: ChartSeries[];
  xLabels: string[];
  xRole: ColumnRole;
  truncated: boolean;
  pointCount: number;
}

export const MAX_CHART_POINTS = 5000;
const NUMERIC_NAMES = new Set(['int2', 'int4', 'int8', 'float4', 'float8', 'numeric', 'oid', 'money']);
const NUMERIC_OIDS = new Set([21, 23, 20, 700, 701, 1700, 26, 790]);
const TEMPORAL_NAMES = new Set(['date', 'timestamp', 'timestamptz', 'time', 'timetz']);
const TEMPORAL_OIDS = new Set([1082, 1114, 1184, 1083, 1266]);

export function columnRole(c: ChartColumn): ColumnRole {
  const name = c.typeName.toLowerCase();
  if (NUMERIC_NAMES.has(name)) return 'numeric';
  if (TEMPORAL_NAMES.has(name)) return 'temporal';
  if (c.typeOid !== null && c.typeOid !== undefined) {
    if (NUMERIC_OIDS.has(c.typeOid)) return 'numeric';
    if (TEMPORAL_OIDS.has(c.typeOid)) return 'temporal';
  }
  return 'categorical';
}

export function chartNumber(v: CellValue): number | null {
  if (v === null || v === undefined) return null;
  if (typeof v === 'number') return v;
  if (typeof v !== 'string') return null;
  const t = v.trim();
  if (!t) return null;
  if (t === 'NaN') return NaN;
  if (t === 'Infinity' || t === '+Infinity') return Infinity;
  if (t === '-Infinity') return -Infinity;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

const emptyData = (xRole: ColumnRole = 'categorical'): ChartData => ({ series: [], xLabels: [], xRole, truncated: false, pointCount: 0 });

const compareText = (a: string, b: string) => a.localeCompare(b);
function compareXSort(a: number | string, b: number | string): number {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return compareText(String(a), String(b));
}

export function buildChartData(columns: readonly ChartColumn[], rows: readonly (readonly CellValue[])[], config: ChartConfig): ChartData {
  if (!config.xColumn || config.yColumns.length === 0) return emptyData();
  const xi = columns.findIndex((c) => c.name === config.xColumn);
  if (xi < 0) return emptyData();
  const xRole = columnRole(columns[xi]);
  const gi = config.groupByColumn ? columns.findIndex((c) => c.name === config.groupByColumn) : -1;
  const grouping = gi >= 0;
  const yNames = grouping ? config.yColumns.slice(0, 1) : config.yColumns;
  const ys = yNames.map((name) => ({ name, i: columns.findIndex((c) => c.name === name) })).filter((y) => y.i >= 0);
  if (ys.length === 0) return emptyData(xRole);

  const order: string[] = [];
  const entries = new Map<string, ChartPoint[]>();
  for (const row of rows) {
    const xv = row[xi];
    if (xv === null || xv === undefined) continue;
    const x = cellText(xv);
    let xSort: number | string = x;
    if (xRole === 'numeric') {
      const n = chartNumber(xv);
      if (n !== null && !Number.isNaN(n)) xSort = n;
    } else if (xRole === 'temporal' && typeof xv === 'string') {
      const t = Date.parse(xv);
      if (!Number.isNaN(t)) xSort = t;
    }
    for (const y of ys) {
      const name = grouping ? cellText(row[gi]) : y.name;
      let value: number | null;
      if (config.aggregation === 'count') value = 1;
      else value = chartNumber(row[y.i]);
      if (value === null) continue;
      if (!entries.has(name)) {
        entries.set(name, []);
        order.push(name);
      }
      entries.get(name)!.push({ x, xSort, y: value });
    }
  }
  if (order.length === 0) return emptyData(xRole);

  let series: ChartSeries[] = order.map((name) => ({ name, points: entries.get(name)! }));
  if (config.aggregation !== 'none') series = series.map((s) => ({ name: s.name, points: aggregate(s.points, config.aggregation) }));
  series = series.map((s) => ({ name: s.name, points: sortPoints(s.points, config.sort) }));

  let pointCount = series.reduce((n, s) => n + s.points.length, 0);
  let truncated = false;
  if (pointCount > MAX_CHART_POINTS) {
    truncated = true;
    const keep = Math.max(1, Math.floor(MAX_CHART_POINTS / series.length));
    series = series.map((s) => ({ name: s.name, points: s.points.slice(0, keep) }));
    pointCount = series.reduce((n, s) => n + s.points.length, 0);
  }
  return { series, xLabels: distinctLabels(series), xRole, truncated, pointCount };
}

function distinctLabels(series: readonly ChartSeries[]): string[] {
  const seen = new Set<string>();
  for (const s of series) for (const p of s.points) seen.add(p.x);
  return [...seen];
}

function aggregate(points: readonly ChartPoint[], how: Aggregation): ChartPoint[] {
  const groups = new Map<string, { x: string; xSort: number | string; ys: number[] }>();
  for (const p of points) {
    const g = groups.get(p.x);
    if (g) g.ys.push(p.y);
    else groups.set(p.x, { x: p.x, xSort: p.xSort, ys: [p.y] });
  }
  return [...groups.values()].map((g) => {
    let y: number;
    if (how === 'count') y = g.ys.length;
    else if (how === 'sum') y = g.ys.reduce((a, b) => a + b, 0);
    else if (how === 'avg') y = g.ys.reduce((a, b) => a + b, 0) / g.ys.length;
    else if (how === 'min') y = Math.min(...g.ys);
    else y = Math.max(...g.ys);
    return { x: g.x, xSort: g.xSort, y };
  });
}

function sortPoints(points: ChartPoint[], sort: ChartSort): ChartPoint[] {
  const copy = [...points];
  if (sort === 'x-asc') copy.sort((a, b) => compareXSort(a.xSort, b.xSort));
  else if (sort === 'x-desc') copy.sort((a, b) => compareXSort(b.xSort, a.xSort));
  else if (sort === 'y-asc') copy.sort((a, b) => a.y - b.y);
  else if (sort === 'y-desc') copy.sort((a, b) => b.y - a.y);
  return copy;
}

export const OTHER = 'Other';

/** Keeps the x values with the largest totals; a pie gathers the rest of each series in "Other". */
export function applyTopN(data: ChartData, topN: number, withOther: boolean): ChartData {
  if (topN < 1 || data.xLabels.length <= topN) return data;
  const totals = new Map<string, number>();
  for (const x of data.xLabels) totals.set(x, 0);
  for (const s of data.series) for (const p of s.points) totals.set(p.x, (totals.get(p.x) ?? 0) + p.y);
  const ranked = data.xLabels.map((x, i) => ({ x, i, total: totals.get(x) ?? 0 })).sort((a, b) => b.total - a.total || a.i - b.i);
  const kept = new Set(ranked.slice(0, topN).map((r) => r.x));
  const series = data.series.map((s) => {
    const points = s.points.filter((p) => kept.has(p.x));
    if (withOther) {
      const rest = s.points.filter((p) => !kept.has(p.x)).reduce((a, p) => a + p.y, 0);
      points.push({ x: OTHER, xSort: OTHER, y: rest });
    }
    return { name: s.name, points };
  });
  const xLabels = data.xLabels.filter((x) => kept.has(x));
  if (withOther) xLabels.push(OTHER);
  return { ...data, series, xLabels, pointCount: series.reduce((n, s) => n + s.points.length, 0) };
}

/** The data a configuration draws: built, then cut to its top N (with "Other" for pies). */
export function chartDataFor(columns: readonly ChartColumn[], rows: readonly (readonly CellValue[])[], config: ChartConfig): ChartData {
  const data = buildChartData(columns, rows, config);
  return config.topN !== null && config.topN >= 1 ? applyTopN(data, config.topN, config.type === 'pie') : data;
}

export function autoChartConfig(columns: readonly ChartColumn[], rows: readonly (readonly CellValue[])[]): ChartConfig | null {
  if (columns.length === 0) return null;
  const of = (role: ColumnRole) => columns.filter((c) => columnRole(c) === role);
  const numeric = of('numeric');
  const temporal = of('temporal');
  const categorical = of('categorical');
  if (temporal.length && numeric.length)
    return { type: 'line', xColumn: temporal[0].name, yColumns: numeric.slice(0, 5).map((c) => c.name), groupByColumn: null, aggregation: 'none', sort: 'x-asc', topN: null };
  if (categorical.length && numeric.length) {
    const base: ChartConfig = { type: 'bar', xColumn: categorical[0].name, yColumns: [numeric[0].name], groupByColumn: null, aggregation: 'sum', sort: 'y-desc', topN: null };
    const points = buildChartData(columns, rows, base).series[0]?.points ?? [];
    if (points.length >= 1 && points.length <= 8 && points.every((p) => Number.isFinite(p.y) && p.y >= 0)) return { ...base, type: 'pie', topN: 8 };
    return base;
  }
  if (numeric.length >= 2) return { type: 'scatter', xColumn: numeric[0].name, yColumns: [numeric[1].name], groupByColumn: null, aggregation: 'none', sort: 'none', topN: null };
  return null;
}

/** The configuration a chosen type starts from. */
export function configForType(type: ChartType, columns: readonly ChartColumn[], current: ChartConfig | null): ChartConfig {
  let c: ChartConfig;
  if (current) c = { ...current, type, yColumns: [...current.yColumns] };
  else {
    const first = (role: ColumnRole) => columns.find((col) => columnRole(col) === role)?.name;
    const x = first('temporal') ?? first('categorical') ?? first('numeric') ?? columns[0]?.name ?? '';
    const y =
      columns.find((col) => columnRole(col) === 'numeric' && col.name !== x)?.name ?? first('numeric') ?? columns[1]?.name ?? columns[0]?.name;
    c = { type, xColumn: x, yColumns: y ? [y] : [], groupByColumn: null, aggregation: 'sum', sort: 'x-asc', topN: null };
  }
  if (type === 'line') return { ...c, aggregation: c.aggregation === 'count' ? 'count' : 'none', sort: 'x-asc' };
  if (type === 'scatter') return { ...c, yColumns: c.yColumns.slice(0, 1), groupByColumn: null, aggregation: 'none', sort: 'none', topN: null };
  if (type === 'pie') return { ...c, yColumns: c.yColumns.slice(0, 1), aggregation: c.aggregation === 'none' ? 'sum' : c.aggregation, sort: 'y-desc', topN: c.topN ?? 8 };
  return { ...c, aggregation: c.aggregation === 'none' ? 'sum' : c.aggregation, sort: c.sort === 'none' ? 'x-asc' : c.sort };
}

/** The configuration a manual change merges into when there is none yet. */
export function defaultChartConfig(columns: readonly ChartColumn[]): ChartConfig {
  return { type: 'bar', xColumn: columns[0]?.name ?? '', yColumns: columns[1] ? [columns[1].name] : [], groupByColumn: null, aggregation: 'sum', sort: 'x-asc', topN: null };
}

const small = new Intl.NumberFormat(undefined, { maximumFractionDigits: 2 });
const compact = new Intl.NumberFormat(undefined, { notation: 'compact', maximumFractionDigits: 1 });

/** Axis and tooltip numbers: plain below 1000, compact (1.2K) above. */
export function numberLabel(n: number): string {
  if (!Number.isFinite(n)) return String(n);
  return Math.abs(n) < 1000 ? small.format(n) : compact.format(n);
}
