import { describe, expect, it } from 'vitest';
import type { CellValue } from '../formats/cellText';
import { applyTopN, autoChartConfig, buildChartData, chartDataFor, chartNumber, columnRole, configForType, numberLabel, type ChartConfig } from './chartModel';

const col = (name: string, typeName: string, typeOid?: number) => ({ name, typeName, typeOid });
const base: ChartConfig = { type: 'bar', xColumn: 'k', yColumns: ['n'], groupByColumn: null, aggregation: 'sum', sort: 'none', topN: null };

describe('column roles and numbers', () => {
  it.each([
    [col('a', 'INT4'), 'numeric'],
    [col('a', 'money'), 'numeric'],
    [col('a', 'mydomain', 1700), 'numeric'],
    [col('a', 'timestamptz'), 'temporal'],
    [col('a', 'd', 1082), 'temporal'],
    [col('a', 'text'), 'categorical'],
  ])('%j is %s', (c, role) => {
    expect(columnRole(c)).toBe(role);
  });

  it.each<[CellValue, number | null]>([
    [null, null],
    [3, 3],
    [true, null],
    [' 12.5 ', 12.5],
    ['', null],
    ['+Infinity', Infinity],
    ['-Infinity', -Infinity],
    ['abc', null],
    ['1e999', null],
  ])('chartNumber(%j) is %s', (v, want) => {
    expect(chartNumber(v)).toBe(want);
  });

  it('numberLabel(NaN) is NaN', () => {
    expect(Number.isNaN(chartNumber('NaN'))).toBe(true);
    expect(numberLabel(NaN)).toBe('NaN');
    expect(numberLabel(12.345)).toBe((12.35).toLocaleString(undefined, { maximumFractionDigits: 2 }));
  });
});

describe('the chart a result gets on its own', () => {
  it('plots the numbers of a time column as lines', () => {
    const cols = [col('at', 'timestamptz'), col('a', 'int4'), col('b', 'float8')];
    expect(autoChartConfig(cols, [])).toMatchObject({ type: 'line', xColumn: 'at', yColumns: ['a', 'b'], aggregation: 'none', sort: 'x-asc' });
  });

  it('draws a few positive counts as a pie and many as bars', () => {
    const cols = [col('k', 'text'), col('n', 'int8')];
    const rows = (n: number) => Array.from({ length: n }, (_, i) => [`k${i}`, i + 1]);
    expect(autoChartConfig(cols, rows(5))).toMatchObject({ type: 'pie', topN: 8, sort: 'y-desc' });
    expect(autoChartConfig(cols, rows(12))).toMatchObject({ type: 'bar', topN: null });
  });

  it('has none for text columns only, and a scatter for two numbers', () => {
    expect(autoChartConfig([col('a', 'text'), col('b', 'varchar')], [['x', 'y']])).toBeNull();
    expect(autoChartConfig([col('a', 'int4'), col('b', 'int4')], [])).toMatchObject({ type: 'scatter', xColumn: 'a', yColumns: ['b'] });
  });

  it('keeps what each type needs when the user switches', () => {
    const pie = { ...base, type: 'pie' as const, yColumns: ['n', 'm'], topN: 8 };
    expect(configForType('line', [], pie)).toMatchObject({ aggregation: 'none', sort: 'x-asc' });
    expect(configForType('scatter', [], pie)).toMatchObject({ yColumns: ['n'], groupByColumn: null, aggregation: 'none', topN: null });
    expect(configForType('pie', [], { ...base, aggregation: 'none' })).toMatchObject({ aggregation: 'sum', sort: 'y-desc', topN: 8 });
    expect(configForType('bar', [col('k', 'text'), col('n', 'int4')], null)).toMatchObject({ xColumn: 'k', yColumns: ['n'], sort: 'x-asc' });
  });
});

describe('series', () => {
  const cols = [col('k', 'text'), col('n', 'int4'), col('g', 'text')];
  const rows: CellValue[][] = [
    ['a', 1, 'x'],
    ['b', null, null],
    ['a', 2, null],
    ['c', 5, 'x'],
    [null, 9, 'x'],
  ];

  it('counts rows per x even where the value is null, and skips a null x', () => {
    const data = buildChartData(cols, rows, { ...base, aggregation: 'count' });
    expect(data.series[0].points.map((p) => [p.x, p.y])).toEqual([
      ['a', 2],
      ['b', 1],
      ['c', 1],
    ]);
  });

  it('puts null groups into a series named NULL, in first-seen order', () => {
    const data = buildChartData(cols, rows, { ...base, groupByColumn: 'g', yColumns: ['n', 'ignored'] });
    expect(data.series.map((s) => s.name)).toEqual(['x', 'NULL']);
    expect(data.series[1].points).toEqual([{ x: 'a', xSort: 'a', y: 2 }]);
  });

  it('sorts a numeric x by value and a temporal x by time', () => {
    const nums = buildChartData([col('x', 'int4'), col('y', 'int4')], [['10', 1], ['9', 2]], { ...base, xColumn: 'x', yColumns: ['y'], sort: 'x-asc' });
    expect(nums.series[0].points.map((p) => p.x)).toEqual(['9', '10']);
    const times = buildChartData(
      [col('t', 'date'), col('y', 'int4')],
      [['2024-03-01', 1], ['2023-12-31', 2]],
      { ...base, xColumn: 't', yColumns: ['y'], aggregation: 'none', sort: 'x-asc' },
    );
    expect(times.series[0].points.map((p) => p.x)).toEqual(['2023-12-31', '2024-03-01']);
  });

  it('caps the points and says so', () => {
    const many = Array.from({ length: 6000 }, (_, i) => [i, i]);
    const data = buildChartData([col('x', 'int4'), col('y', 'int4')], many, { ...base, xColumn: 'x', yColumns: ['y'], aggregation: 'none' });
    expect(data).toMatchObject({ truncated: true, pointCount: 5000 });
  });

  it('keeps the top N with an "Other" slice for pies only', () => {
    const five = ['a', 'b', 'c', 'd', 'e'].map((k, i) => [k, [5, 1, 4, 2, 3][i]]);
    const cfg = { ...base, xColumn: 'k', yColumns: ['n'], topN: 3 };
    const pie = chartDataFor([col('k', 'text'), col('n', 'int4')], five, { ...cfg, type: 'pie' });
    expect(pie.series[0].points.map((p) => [p.x, p.y])).toEqual([
      ['a', 5],
      ['c', 4],
      ['e', 3],
      ['Other', 3],
    ]);
    expect(pie.xLabels).toEqual(['a', 'c', 'e', 'Other']);
    const bar = chartDataFor([col('k', 'text'), col('n', 'int4')], five, cfg);
    expect(bar.xLabels).toEqual(['a', 'c', 'e']);
    expect(applyTopN(bar, 10, false)).toBe(bar);
  });
});
