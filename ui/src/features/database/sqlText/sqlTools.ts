// The console's small text tools: the keyword formatter, EXPLAIN wrapping and
// plan reading, and the single table a query reads from (which lets a result
// be edited).
import { walkSql } from './statements';

const UPPER = new Set(
  (
    'select from where insert into values update set delete join inner left right full outer cross on using group by order having ' +
    'limit offset union all except intersect and or not in is null like ilike between as distinct case when then else end with ' +
    'returning create table view alter drop index primary key foreign references default explain analyze buffers format text ' +
    'verbose begin commit rollback'
  ).split(' '),
);
const BREAK_BEFORE = new Set(
  'select from where group order having limit offset union except intersect insert update delete values set returning with join inner left right full cross'.split(
    ' ',
  ),
);

/** Keywords in upper case and a line break before each clause word; strings, identifiers and comments untouched. */
export function formatSql(text: string): string {
  let out = '';
  const breakLine = () => {
    const lineStart = out.lastIndexOf('\n') + 1;
    if (out.slice(lineStart).trim() === '') return;
    out = out.replace(/[ \t]+$/, '') + '\n';
  };
  let wordEnd = 0;
  walkSql(text, (i, length, region) => {
    if (i < wordEnd) return;
    if (region === 'top' && /[A-Za-z_]/.test(text[i]) && !/[A-Za-z0-9_$]/.test(text[i - 1] ?? '')) {
      const m = /^[A-Za-z_][A-Za-z0-9_]*/.exec(text.slice(i))!;
      const word = m[0];
      const lower = word.toLowerCase();
      if (BREAK_BEFORE.has(lower)) breakLine();
      out += UPPER.has(lower) ? word.toUpperCase() : word;
      wordEnd = i + word.length;
      return;
    }
    out += text.slice(i, i + length);
  });
  return out;
}

/** The statement wrapped in EXPLAIN (with ANALYZE and BUFFERS when asked). */
export function explainText(statement: string, analyze: boolean): string {
  const body = statement.trim().replace(/;$/, '');
  return (analyze ? 'EXPLAIN (ANALYZE, BUFFERS, FORMAT TEXT) ' : 'EXPLAIN (FORMAT TEXT) ') + body;
}

function withoutComments(text: string): string {
  return text.replace(/--[^\n]*/g, '').replace(/\/\*[\s\S]*?\*\//g, '');
}

/** Whether EXPLAIN ANALYZE, which runs the statement, can only read. */
export function isReadOnlyForAnalyze(statement: string): boolean {
  const text = withoutComments(statement).trim();
  if (!text) return false;
  const first = /^[A-Za-z_]+/.exec(text)?.[0].toLowerCase();
  if (first === 'select') return true;
  if (first === 'with') return !/\b(insert|update|delete|merge)\b/i.test(text);
  return false;
}

export interface PlanLine {
  index: number;
  text: string;
  totalCost: number | null;
  actualTotalTimeMs: number | null;
  isCostly: boolean;
}

const NUM = String.raw`(\d+(?:\.\d+)?)`;

/** The plan's lines with their costs, the three most expensive marked. */
export function parsePlanText(plan: string): PlanLine[] {
  const lines = plan.replace(/\r\n/g, '\n').split('\n');
  if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  const out: PlanLine[] = lines.map((text, index) => {
    const cost = new RegExp(`cost=${NUM}\\.\\.${NUM}`).exec(text);
    const actual = new RegExp(`actual time=${NUM}\\.\\.${NUM}`).exec(text);
    return {
      index,
      text,
      totalCost: cost ? Number(cost[2]) : null,
      actualTotalTimeMs: actual ? Number(actual[2]) : null,
      isCostly: false,
    };
  });
  const costed = out.filter((l) => l.totalCost !== null);
  if (costed.length === 0) return out;
  const byTime = out.some((l) => l.actualTotalTimeMs !== null);
  const weight = (l: PlanLine) => (byTime ? (l.actualTotalTimeMs ?? 0) : (l.totalCost ?? 0));
  // A stable sort keeps ties in text order.
  const ranked = [...costed].sort((a, b) => weight(b) - weight(a));
  for (const l of ranked.slice(0, 3)) l.isCostly = true;
  return out;
}

/** The one table a query reads from ("schema.table" or "table"), or null when it joins or lists several. */
export function singleSourceTable(statement: string): string | null {
  const text = withoutComments(statement);
  const part = String.raw`(?:"[^"]*"|[A-Za-z_][A-Za-z0-9_$]*)`;
  const m = new RegExp(String.raw`\bfrom\s+(${part})(?:\s*\.\s*(${part}))?`, 'i').exec(text);
  if (!m) return null;
  const unq = (p: string) => (p.startsWith('"') ? p.slice(1, -1) : p);
  const rest = text.slice(m.index + m[0].length);
  const stop = /\b(where|group|order|limit)\b/i.exec(rest);
  const between = stop ? rest.slice(0, stop.index) : rest;
  if (/\bjoin\b/i.test(between) || between.includes(',')) return null;
  return m[2] ? `${unq(m[1])}.${unq(m[2])}` : unq(m[1]);
}
