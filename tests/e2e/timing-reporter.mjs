// A test reporter that prints, after the run, how long each test file took,
// slowest first, so a slow file shows in every run's output.
import { relative } from 'node:path';

export default async function* timing(source) {
  const files = new Map();
  for await (const ev of source) {
    if ((ev.type === 'test:pass' || ev.type === 'test:fail') && ev.data.nesting === 0 && ev.data.file) {
      files.set(ev.data.file, (files.get(ev.data.file) ?? 0) + (ev.data.details?.duration_ms ?? 0));
    }
  }
  const rows = [...files].sort((a, b) => b[1] - a[1]);
  yield `# file times (s): ${rows.map(([f, ms]) => `${relative(process.cwd(), f)} ${(ms / 1000).toFixed(1)}`).join(', ')}\n`;
}
