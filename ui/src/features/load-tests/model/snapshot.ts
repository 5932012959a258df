// The parts of the meter's snapshot and verdict the screens read.

export interface SeriesPoint {
  rps?: number;
  errRps?: number;
  p95?: number;
  activeUsers?: number;
}
export interface Snapshot {
  rps?: number;
  latency?: { p95?: number };
  successRate?: number;
  activeUsers?: number;
  total?: number;
  status?: Record<string, number>;
  series?: SeriesPoint[] | null;
  [key: string]: unknown;
}
export interface Verdict {
  scenario?: string;
  summary?: string;
  fields?: Record<string, unknown>;
}

export interface Totals {
  scenario?: string;
  rps?: number;
  p95?: number;
  successRate?: number;
  total?: number;
  errorRate?: number;
  verdictSummary?: string;
  thresholdsPassed?: boolean;
}

/**
 * Whether the run's thresholds held: what the verdict says of them ("thresholds
 * passed (N)", "thresholds FAILED (K of N)", or a "Threshold …" field), and
 * unknown for a run that had none.
 */
export function thresholdsOutcome(verdict: Verdict | undefined): boolean | undefined {
  if (!verdict) return undefined;
  const summary = verdict.summary ?? '';
  if (/thresholds failed/i.test(summary)) return false;
  if (/thresholds passed/i.test(summary)) return true;
  const fields = Object.entries(verdict.fields ?? {}).filter(([k]) => k.startsWith('Threshold '));
  if (fields.length === 0) return undefined;
  return fields.every(([, v]) => !/failed/i.test(String(v)));
}

export function totalsOf(snapshot: Snapshot | undefined, verdict: Verdict | undefined, scenario: string | undefined): Totals {
  const t: Totals = {};
  if (scenario) t.scenario = scenario;
  if (snapshot) {
    if (typeof snapshot.rps === 'number') t.rps = snapshot.rps;
    if (typeof snapshot.latency?.p95 === 'number') t.p95 = snapshot.latency.p95;
    if (typeof snapshot.successRate === 'number') {
      t.successRate = snapshot.successRate;
      t.errorRate = 1 - snapshot.successRate;
    }
    if (typeof snapshot.total === 'number') t.total = snapshot.total;
  }
  if (verdict?.summary) t.verdictSummary = verdict.summary;
  const passed = thresholdsOutcome(verdict);
  if (passed !== undefined) t.thresholdsPassed = passed;
  return t;
}

const dash = '—';
export const fmtRps = (v: number | undefined) => (typeof v === 'number' ? v.toFixed(0) : dash);
export const fmtMs = (v: number | undefined) => (typeof v === 'number' ? `${v.toFixed(0)} ms` : dash);
export const fmtPct = (v: number | undefined) => (typeof v === 'number' ? `${(v * 100).toFixed(1)}%` : dash);
export const fmtCount = (v: number | undefined) => (typeof v === 'number' ? String(v) : dash);
export const fmtThresholds = (v: boolean | undefined) => (v === undefined ? dash : v ? 'Pass' : 'Fail');

export function statusColour(code: string): string {
  const n = Number(code);
  if (!Number.isFinite(n) || n === 0 || code.trim() === '') return 'var(--color-text-muted)';
  if (n >= 200 && n <= 299) return 'var(--color-status-success)';
  if (n >= 300 && n <= 399) return 'var(--color-status-warning)';
  return 'var(--color-status-error)';
}
