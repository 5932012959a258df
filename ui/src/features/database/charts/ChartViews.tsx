// The four chart drawings, as SVG in the theme's chart colours.
import { useState, type MutableRefObject, type ReactNode } from 'react';
import { Box, Typography } from '@mui/material';
import { scaleBand, scaleLinear, scalePoint, scaleTime } from 'd3-scale';
import { arc as d3arc, curveMonotoneX, line as d3line, pie as d3pie } from 'd3-shape';
import { numberLabel, type ChartData } from './chartModel';

export const CHART_HEIGHT = 260;
export const seriesColour = (i: number) => `var(--color-chart-${(i % 8) + 1})`;
const AXIS = 'var(--color-chart-axis)';
const GRID = 'var(--color-chart-grid)';

interface Tip {
  x: number;
  y: number;
  title: string;
  lines: [string, string][];
}

interface DrawProps {
  data: ChartData;
  width: number;
  svgRef: MutableRefObject<SVGSVGElement | null>;
}

function TooltipBox({ tip, width }: { tip: Tip | null; width: number }) {
  if (!tip) return null;
  const left = tip.x > width - 162 ? tip.x - 162 : tip.x + 12;
  return (
    <Box
      sx={{ position: 'absolute', left, top: Math.max(0, tip.y - 10), pointerEvents: 'none', bgcolor: 'var(--color-surface-1)', border: '1px solid var(--color-border)', borderRadius: 'var(--radius-sm)', px: 1, py: 0.5, fontSize: 'var(--text-xs)', boxShadow: 'var(--shadow-popover)', minWidth: 110, zIndex: 1 }}
      data-testid="chart-tooltip"
    >
      <Box sx={{ fontWeight: 600, mb: 0.25 }}>{tip.title}</Box>
      {tip.lines.map(([k, v], i) => (
        <Box key={i} sx={{ display: 'flex', gap: 1, justifyContent: 'space-between' }}>
          <span>{k}</span>
          <span>{v}</span>
        </Box>
      ))}
    </Box>
  );
}

function Frame({ width, svgRef, children, tip, label }: { width: number; svgRef: MutableRefObject<SVGSVGElement | null>; children: ReactNode; tip: Tip | null; label: string }) {
  return (
    <Box sx={{ position: 'relative', width, height: CHART_HEIGHT }}>
      <svg ref={svgRef} width={width} height={CHART_HEIGHT} role="img" aria-label={label} style={{ display: 'block', fontFamily: 'inherit', fontSize: 11 }}>
        {children}
      </svg>
      <TooltipBox tip={tip} width={width} />
    </Box>
  );
}

const cut = (s: string, max: number, keep: number) => (s.length > max ? `${s.slice(0, keep)}…` : s);

/** How far below the plot labels turned by −40 degrees reach: their 14-pixel offset, the turned width of the longest (11-pixel text, about 6.6 pixels a character) and its height. */
const rotatedLabelDepth = (labels: readonly string[]) => Math.ceil(14 + Math.sin((40 * Math.PI) / 180) * Math.max(0, ...labels.map((l) => l.length)) * 6.6 + 11);

function YAxis({ y, left, right }: { y: ReturnType<typeof scaleLinear<number, number>>; left: number; right: number }) {
  return (
    <g>
      {y.ticks(5).map((t) => (
        <g key={t} transform={`translate(0,${y(t)})`}>
          <line x1={left} x2={right} stroke={GRID} />
          <text x={left - 6} dy="0.32em" textAnchor="end" fill={AXIS}>
            {numberLabel(t)}
          </text>
        </g>
      ))}
    </g>
  );
}

export function BarChart({ data, width, svgRef, stacked }: DrawProps & { stacked: boolean }) {
  const [tip, setTip] = useState<Tip | null>(null);
  const labels = data.xLabels;
  const rotate = labels.length > 8;
  // Rotated category labels reach further down than the usual bottom margin: it grows to hold the longest.
  const m = { top: 12, right: 12, bottom: rotate ? Math.max(40, rotatedLabelDepth(labels.map((l) => cut(l, 14, 13)))) : 40, left: 56 };
  const valueOf = (si: number, x: string) => data.series[si].points.find((p) => p.x === x)?.y ?? 0;
  let top = 0;
  for (const x of labels) {
    if (stacked) top = Math.max(top, data.series.reduce((s, _, si) => s + valueOf(si, x), 0));
    else for (let si = 0; si < data.series.length; si++) top = Math.max(top, valueOf(si, x));
  }
  const x = scaleBand<string>().domain(labels).range([m.left, width - m.right]).padding(0.25);
  const y = scaleLinear().domain([Math.min(0, top), Math.max(0, top)]).nice(5).range([CHART_HEIGHT - m.bottom, m.top]);
  const inner = scaleBand<number>().domain(data.series.map((_, i) => i)).range([0, x.bandwidth()]).padding(0.1);
  return (
    <Frame width={width} svgRef={svgRef} tip={tip} label="Bar chart">
      <YAxis y={y} left={m.left} right={width - m.right} />
      {labels.map((label) => {
        let acc = 0;
        const bx = x(label) ?? 0;
        return (
          <g
            key={label}
            onMouseMove={(e) => {
              const r = (e.currentTarget.ownerSVGElement as SVGSVGElement).getBoundingClientRect();
              setTip({ x: e.clientX - r.left, y: e.clientY - r.top, title: label, lines: data.series.map((s, si) => [s.name, numberLabel(valueOf(si, label))]) });
            }}
            onMouseLeave={() => setTip(null)}
          >
            <rect x={bx} y={m.top} width={x.bandwidth()} height={CHART_HEIGHT - m.top - m.bottom} fill="transparent" />
            {data.series.map((_, si) => {
              const v = valueOf(si, label);
              if (stacked) {
                const y0 = y(acc);
                acc += v;
                const y1 = y(acc);
                return <rect key={si} x={bx} width={x.bandwidth()} y={Math.min(y0, y1)} height={Math.abs(y0 - y1)} fill={seriesColour(si)} />;
              }
              const y0 = y(0);
              const y1 = y(v);
              return <rect key={si} x={bx + (inner(si) ?? 0)} width={inner.bandwidth()} y={Math.min(y0, y1)} height={Math.abs(y0 - y1)} fill={seriesColour(si)} />;
            })}
            <text
              transform={`translate(${bx + x.bandwidth() / 2},${CHART_HEIGHT - m.bottom + 14})${rotate ? ' rotate(-40)' : ''}`}
              textAnchor={rotate ? 'end' : 'middle'}
              fill={AXIS}
            >
              {cut(label, 14, 13)}
            </text>
          </g>
        );
      })}
    </Frame>
  );
}

const dateLabel = (ms: number) => {
  const d = new Date(ms);
  return d.getFullYear() === new Date().getFullYear()
    ? d.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })
    : d.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
};

export function LineChart({ data, width, svgRef }: DrawProps) {
  const [hover, setHover] = useState<{ px: number; py: number; x: string; xs: number } | null>(null);
  const m = { top: 12, right: 16, bottom: 32, left: 56 };
  const innerW = Math.max(1, width - m.left - m.right);
  const points = data.series.flatMap((s) => s.points);
  const numericX = data.xRole !== 'categorical' && points.every((p) => typeof p.xSort === 'number');
  let xPos: (p: { x: string; xSort: number | string }) => number;
  let ticks: { v: number; label: string }[] = [];
  if (numericX) {
    const xs = points.map((p) => p.xSort as number);
    let lo = Math.min(...xs);
    let hi = Math.max(...xs);
    if (data.xRole === 'temporal') {
      if (lo === hi) hi = lo + 1;
      const t = scaleTime().domain([new Date(lo), new Date(hi)]).range([m.left, width - m.right]);
      xPos = (p) => t(new Date(p.xSort as number));
      ticks = t.ticks(Math.min(6, Math.max(2, Math.floor(innerW / 100)))).map((d) => ({ v: t(d), label: dateLabel(d.getTime()) }));
    } else {
      if (lo === hi) [lo, hi] = [lo - 1, hi + 1];
      const lin = scaleLinear().domain([lo, hi]).nice().range([m.left, width - m.right]);
      xPos = (p) => lin(p.xSort as number);
      ticks = lin.ticks(Math.min(6, Math.max(2, Math.floor(innerW / 80)))).map((v) => ({ v: lin(v), label: numberLabel(v) }));
    }
  } else {
    const pt = scalePoint<string>().domain(data.xLabels).range([m.left, width - m.right]).padding(0.5);
    xPos = (p) => pt(p.x) ?? m.left;
    const every = data.xLabels.length > 10 ? Math.ceil(data.xLabels.length / 10) : 1;
    ticks = data.xLabels.filter((_, i) => i % every === 0).map((l) => ({ v: pt(l) ?? 0, label: cut(l, 10, 9) }));
  }
  const ys = points.map((p) => p.y).filter(Number.isFinite);
  const lo = Math.min(0, ...ys);
  let hi = Math.max(0, ...ys);
  if (lo === hi) hi = lo + 1;
  const y = scaleLinear().domain([lo, hi]).nice().range([CHART_HEIGHT - m.bottom, m.top]);
  const path = d3line<{ x: string; xSort: number | string; y: number }>()
    .x(xPos)
    .y((p) => y(p.y))
    .curve(curveMonotoneX);
  const onMove = (e: React.MouseEvent<SVGRectElement>) => {
    const r = (e.currentTarget.ownerSVGElement as SVGSVGElement).getBoundingClientRect();
    const px = e.clientX - r.left;
    let best: (typeof points)[number] | null = null;
    for (const p of points) if (!best || Math.abs(xPos(p) - px) < Math.abs(xPos(best) - px)) best = p;
    if (best) setHover({ px, py: e.clientY - r.top, x: best.x, xs: xPos(best) });
  };
  const tip: Tip | null = hover
    ? {
        x: hover.px,
        y: hover.py,
        title: data.xRole === 'temporal' && numericX ? dateLabel(Number(points.find((p) => p.x === hover.x)?.xSort)) : hover.x,
        lines: data.series.flatMap((s) => {
          const p = s.points.find((q) => q.x === hover.x);
          return p ? [[s.name, numberLabel(p.y)] as [string, string]] : [];
        }),
      }
    : null;
  return (
    <Frame width={width} svgRef={svgRef} tip={tip} label="Line chart">
      <YAxis y={y} left={m.left} right={width - m.right} />
      {ticks.map((t, i) => (
        <text key={i} x={t.v} y={CHART_HEIGHT - m.bottom + 16} textAnchor="middle" fill={AXIS}>
          {t.label}
        </text>
      ))}
      {data.series.map((s, si) => (
        <g key={s.name}>
          <path d={path(s.points.filter((p) => Number.isFinite(p.y))) ?? ''} fill="none" stroke={seriesColour(si)} strokeWidth={1.75} />
          {s.points.map((p, pi) => (
            <circle key={pi} cx={xPos(p)} cy={y(p.y)} r={hover?.x === p.x ? 3.5 : 2} fill={seriesColour(si)} />
          ))}
        </g>
      ))}
      {hover && <line x1={hover.xs} x2={hover.xs} y1={m.top} y2={CHART_HEIGHT - m.bottom} stroke={AXIS} strokeDasharray="3 3" />}
      <rect x={m.left} y={m.top} width={innerW} height={CHART_HEIGHT - m.top - m.bottom} fill="transparent" onMouseMove={onMove} onMouseLeave={() => setHover(null)} />
    </Frame>
  );
}

export function PieChart({ data, width, svgRef }: DrawProps) {
  const [hover, setHover] = useState<number | null>(null);
  const [tip, setTip] = useState<Tip | null>(null);
  const s = data.series[0];
  const slices = (s?.points ?? []).filter((p) => Number.isFinite(p.y) && p.y >= 0);
  const total = slices.reduce((a, p) => a + p.y, 0);
  if (!s || total <= 0) return <Message text="Pick a category column and a non-negative numeric column to see a pie chart." />;
  const outer = Math.min(width, 260) / 2 - 8;
  const arcs = d3pie<(typeof slices)[number]>()
    .value((p) => p.y)
    .sort(null)(slices);
  const arc = d3arc<(typeof arcs)[number]>().innerRadius(outer * 0.55).outerRadius(outer);
  const share = (v: number) => `${((v / total) * 100).toFixed(1)}%`;
  return (
    <Box>
      {data.series.length > 1 && (
        <Typography sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)', mb: 0.5 }}>
          {`Only the first series (${s.name}) is shown — pie charts plot one series at a time.`}
        </Typography>
      )}
      <Box sx={{ display: 'flex', gap: 2, alignItems: 'center' }}>
        <Frame width={Math.min(width, 260)} svgRef={svgRef} tip={tip} label="Pie chart">
          <g transform={`translate(${Math.min(width, 260) / 2},${CHART_HEIGHT / 2})`}>
            {arcs.map((a, i) => (
              <path
                key={i}
                d={arc(a) ?? ''}
                fill={seriesColour(i)}
                opacity={hover === null || hover === i ? 1 : 0.45}
                onMouseMove={(e) => {
                  const r = (e.currentTarget.ownerSVGElement as SVGSVGElement).getBoundingClientRect();
                  setHover(i);
                  setTip({ x: e.clientX - r.left, y: e.clientY - r.top, title: a.data.x, lines: [['Value', numberLabel(a.data.y)], ['Share', share(a.data.y)]] });
                }}
                onMouseLeave={() => (setHover(null), setTip(null))}
              />
            ))}
          </g>
        </Frame>
        <Box sx={{ fontSize: 'var(--text-xs)' }} data-testid="pie-legend">
          {slices.map((p, i) => (
            <Box key={i} sx={{ display: 'flex', alignItems: 'center', gap: 0.75 }}>
              <Box sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: seriesColour(i) }} />
              <span>{p.x}</span>
              <span style={{ color: 'var(--color-text-muted)' }}>{share(p.y)}</span>
            </Box>
          ))}
        </Box>
      </Box>
    </Box>
  );
}

export function ScatterChart({ data, width, svgRef }: DrawProps) {
  const [tip, setTip] = useState<Tip | null>(null);
  const m = { top: 12, right: 16, bottom: 32, left: 56 };
  const dots = data.series.flatMap((s, si) =>
    s.points
      .map((p) => ({ si, name: s.name, x: typeof p.xSort === 'number' ? p.xSort : Number(p.x), y: p.y }))
      .filter((d) => Number.isFinite(d.x) && Number.isFinite(d.y)),
  );
  if (dots.length === 0) return <Message text="Pick two numeric columns to see a scatter plot." />;
  const span = (vs: number[]): [number, number] => {
    const lo = Math.min(...vs);
    const hi = Math.max(...vs);
    return lo === hi ? [lo, lo + 1] : [lo, hi];
  };
  const x = scaleLinear().domain(span(dots.map((d) => d.x))).nice(6).range([m.left, width - m.right]);
  const y = scaleLinear().domain(span(dots.map((d) => d.y))).nice(5).range([CHART_HEIGHT - m.bottom, m.top]);
  return (
    <Frame width={width} svgRef={svgRef} tip={tip} label="Scatter plot">
      <YAxis y={y} left={m.left} right={width - m.right} />
      {x.ticks(6).map((t) => (
        <text key={t} x={x(t)} y={CHART_HEIGHT - m.bottom + 16} textAnchor="middle" fill={AXIS}>
          {numberLabel(t)}
        </text>
      ))}
      {dots.map((d, i) => (
        <circle
          key={i}
          cx={x(d.x)}
          cy={y(d.y)}
          r={2.75}
          opacity={0.75}
          fill={seriesColour(d.si)}
          onMouseMove={(e) => {
            const r = (e.currentTarget.ownerSVGElement as SVGSVGElement).getBoundingClientRect();
            setTip({ x: e.clientX - r.left, y: e.clientY - r.top, title: d.name, lines: [['X', numberLabel(d.x)], ['Y', numberLabel(d.y)]] });
          }}
          onMouseLeave={() => setTip(null)}
        />
      ))}
    </Frame>
  );
}

export function Message({ text }: { text: string }) {
  return (
    <Box sx={{ height: CHART_HEIGHT, display: 'flex', alignItems: 'center', justifyContent: 'center', color: 'var(--color-text-muted)', fontSize: 'var(--text-sm)', textAlign: 'center', px: 2 }}>
      {text}
    </Box>
  );
}

export function Legend({ names }: { names: string[] }) {
  if (names.length <= 1) return null;
  return (
    <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1.5, fontSize: 'var(--text-xs)', mt: 0.5 }} data-testid="chart-legend">
      {names.map((n, i) => (
        <Box key={n} sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
          <Box sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: seriesColour(i) }} />
          {n}
        </Box>
      ))}
    </Box>
  );
}
