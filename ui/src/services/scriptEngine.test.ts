import { describe, expect, it, vi } from 'vitest';

// The engine's memory only grows past its high-water mark, and the faults
// below come with a growth: each case loads an engine of its own.
const freshEngine = async () => {
  vi.resetModules();
  return import('./scriptEngine');
};

// Guests whose promise jobs make the engine take more memory (some hundred
// thousand objects), then end in each way a run can end.
const GROW = 'for (let i = 0; i < 1000; i++) keep.push({ i })';
const FULL = 'keep.length >= 300000';

describe('the script engine', () => {
  it.each([
    ['a job that answers', `Promise.resolve().then(() => { while (!(${FULL})) ${GROW}; host.done(String(keep.length)) })`, { kind: 'done', value: '300000' }, 0],
    ['a chain of jobs stopped at the time limit', `const spin = () => Promise.resolve().then(() => { if (!(${FULL})) ${GROW}; return spin() }); spin()`, { kind: 'timeout' }, 1000],
    ['a job stopped in a loop at the time limit', `Promise.resolve().then(() => { while (!(${FULL})) ${GROW}; for (;;) {} })`, { kind: 'timeout' }, 1000],
  ])('frees the runtime of %s whose jobs grew the memory, and runs the next script', async (_n, body, end, limit) => {
    const { loadScriptEngine, runGuest } = await freshEngine();
    const engine = await loadScriptEngine();
    const source = `(function (host) { const keep = []; ${body} })`;
    expect(await runGuest(source, {}, { timeLimitMs: limit || 60_000 })).toEqual(end);
    // A runtime the engine could not free would have aborted it, and a new one been loaded.
    // (Compared as a flag: printing an engine that differs takes more memory than Node has.)
    expect((await loadScriptEngine()) === engine, 'the engine was replaced').toBe(true);
    expect(await runGuest("(function (host) { host.done('next') })", {}, { timeLimitMs: 60_000 })).toEqual({ kind: 'done', value: 'next' });
    expect((await loadScriptEngine()) === engine, 'the engine was replaced').toBe(true);
  });
});
