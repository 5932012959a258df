// Durations of plans: milliseconds in the model, texts such as 1m30s in files.

export function durationText(ms: number): string {
  if (!Number.isFinite(ms)) throw new Error(`duration is not a finite number: ${ms}`);
  if (ms === 0) return '0s';
  let rest = Math.abs(ms);
  const h = Math.floor(rest / 3_600_000);
  rest -= h * 3_600_000;
  const m = Math.floor(rest / 60_000);
  rest -= m * 60_000;
  const secs = Number((rest / 1000).toFixed(6));
  let out = ms < 0 ? '-' : '';
  if (h) out += `${h}h`;
  if (m) out += `${m}m`;
  if (secs !== 0 || (!h && !m)) out += `${String(secs)}s`;
  return out;
}

const UNITS: Record<string, number> = { ns: 1e-6, us: 1e-3, 'µs': 1e-3, ms: 1, s: 1000, m: 60_000, h: 3_600_000 };

/** Absent or null: unset. A number is milliseconds; a text is read term by term. */
export function readDuration(value: unknown): number | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value === 'number') return value;
  if (typeof value !== 'string') throw new Error(`invalid duration value: ${JSON.stringify(value)}`);
  let t = value.trim();
  if (t === '' || t === '0') return 0;
  let sign = 1;
  if (t[0] === '-' || t[0] === '+') {
    if (t[0] === '-') sign = -1;
    t = t.slice(1);
  }
  const term = /(\d+(?:\.\d*)?|\.\d+)(ns|us|µs|ms|s|m|h)/y;
  let total = 0;
  let at = 0;
  while (at < t.length) {
    term.lastIndex = at;
    const m = term.exec(t);
    if (!m) throw new Error(`invalid duration ${JSON.stringify(value)}`);
    total += Number(m[1]) * UNITS[m[2]];
    at = term.lastIndex;
  }
  if (at === 0) throw new Error(`invalid duration ${JSON.stringify(value)}`);
  return sign * total;
}
