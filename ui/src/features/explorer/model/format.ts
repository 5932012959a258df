// Short texts of the explorer's rows and headers.

/** A row estimate as the tree shows it: 999, 1.2k, 15k, 2.3M. */
export function formatRowEstimate(n: number): string {
  if (n < 1000) return String(n);
  if (n < 1_000_000) return `${Math.round(n / 100) / 10}k`;
  return `${Math.round(n / 100_000) / 10}M`;
}

/** An object kind in words: its first underscore becomes a blank ("materialized view"). */
export const kindWords = (kind: string) => kind.replace('_', ' ');
