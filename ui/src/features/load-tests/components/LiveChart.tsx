import { useEffect, useRef } from 'react';
import { Box, Typography } from '@mui/material';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { useUiStore } from '@/stores/useUiStore';

// One live chart of a run: a few lines over the snapshot's per-second
// series, drawn by uPlot on a canvas. A new snapshot replaces the data in
// place (no redraw of the frame), so a tick costs one canvas paint.

export interface ChartLine {
  label: string;
  colour: string; // a CSS variable such as var(--color-status-success)
  values: number[];
}

const cssColour = (v: string) => {
  const m = /^var\((--[^)]+)\)$/.exec(v);
  return m ? getComputedStyle(document.documentElement).getPropertyValue(m[1]).trim() || '#888' : v;
};

export function chartHeader(lines: ChartLine[], unit?: string): string {
  return lines
    .map((l) => `${l.label}: ${l.values.length ? l.values[l.values.length - 1].toFixed(1) : '0.0'}${unit ? ` ${unit}` : ''}`)
    .join('  ·  ');
}

function dataOf(lines: ChartLine[]): uPlot.AlignedData {
  const n = Math.max(1, ...lines.map((l) => l.values.length));
  return [Array.from({ length: n }, (_, i) => i), ...lines.map((l) => Array.from({ length: n }, (_, i) => l.values[i] ?? null))];
}

export function LiveChart({ title, lines, unit }: { title: string; lines: ChartLine[]; unit?: string }) {
  const box = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const theme = useUiStore((s) => s.theme);
  const shape = lines.map((l) => `${l.label}:${l.colour}`).join('|');
  const latest = useRef(lines);
  latest.current = lines;

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const muted = cssColour('var(--color-text-muted)');
    const grid = cssColour('var(--color-border)');
    const opts: uPlot.Options = {
      width: Math.max(200, el.clientWidth),
      height: 140,
      legend: { show: false },
      cursor: { show: false },
      scales: { x: { time: false }, y: { range: (_u, _min, max) => [0, Math.max(1, max)] } },
      axes: [
        { show: false },
        { stroke: muted, grid: { stroke: grid, width: 1 }, ticks: { show: false }, size: 44, font: '11px sans-serif' },
      ],
      series: [{}, ...latest.current.map((l) => ({ label: l.label, stroke: cssColour(l.colour), width: 1.75, points: { show: false } }))],
    };
    const p = new uPlot(opts, dataOf(latest.current), el);
    plot.current = p;
    const ro = new ResizeObserver(() => p.setSize({ width: Math.max(200, el.clientWidth), height: 140 }));
    ro.observe(el);
    return () => {
      ro.disconnect();
      p.destroy();
      plot.current = null;
    };
  }, [shape, theme]);

  useEffect(() => {
    plot.current?.setData(dataOf(lines));
  }, [lines]);

  return (
    <Box sx={{ border: '1px solid var(--color-border)', borderRadius: 'var(--radius-md)', p: 1.5, background: 'var(--color-surface-1)' }} data-testid={`chart-${title}`}>
      <Box sx={{ display: 'flex', justifyContent: 'space-between', gap: 2, mb: 0.5 }}>
        <Typography sx={{ fontWeight: 600, fontSize: 'var(--text-sm)' }}>{title}</Typography>
        <Typography data-testid="chart-values" sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-secondary)', fontVariantNumeric: 'tabular-nums' }}>
          {chartHeader(lines, unit)}
        </Typography>
      </Box>
      <Box ref={box} sx={{ width: '100%', height: 140 }} />
    </Box>
  );
}
