import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls = vi.hoisted(() => ({ stop: vi.fn(), start: vi.fn() }));
vi.mock('./api', () => ({
  loadTestApi: { start: calls.start, stop: calls.stop },
  teamServerConnection: async () => ({ baseUrl: 'http://team', token: 'tok' }),
}));

import { MAX_LOG_LINES, useLoadTestRunsStore } from './useLoadTestRunsStore';

const store = () => useLoadTestRunsStore.getState();
const run = () => store().runsById.r1;
const ev = (e: string, payload: Record<string, unknown> = {}) => store().handle({ runId: 'r1', ev: e, payload });

describe('load-test run store', () => {
  beforeEach(async () => {
    useLoadTestRunsStore.setState({ runsById: {} });
    calls.start.mockResolvedValue('r1');
    calls.stop.mockReset();
    await store().start({ url: 'http://t/', insecure: false, verify: false, outPath: '/tmp/x.html', scenario: 'load' });
  });

  it('starts with the account and files the run as starting', () => {
    expect(calls.start).toHaveBeenCalledWith(expect.objectContaining({ url: 'http://t/' }), 'tok', 'http://team');
    expect(run()).toMatchObject({ status: 'starting', target: 'http://t/', scenario: 'load', logs: [] });
  });

  it('follows the events of its runs only', () => {
    store().handle({ runId: 'other', ev: 'start', payload: {} });
    expect(store().runsById.other).toBeUndefined();
    ev('tick', { snapshot: { total: 3 } });
    expect(run().status).toBe('running');
    for (let i = 0; i < MAX_LOG_LINES; i++) ev('log', { line: `l${i}` });
    ev('stderr', { line: 'last' });
    expect(run().logs).toHaveLength(MAX_LOG_LINES);
    expect(run().logs[0]).toBe('l1');
    expect(run().logs.at(-1)).toBe('last');
    ev('summary', { report: '', verdict: { summary: 'ok' } });
    expect(run().reportPath).toBeUndefined();
    expect(run().snapshot).toEqual({ total: 3 });
    ev('error', {});
    expect(run().errorMessage).toBe('unknown error');
    ev('exit', { status: 'failed', message: 'exited with exit code: 3' });
    expect(run()).toMatchObject({ status: 'failed', exitMessage: 'exited with exit code: 3' });
  });

  it('ends a stopped run as stopped even when its exit comes before the stop answers', async () => {
    let answer!: () => void;
    calls.stop.mockReturnValue(new Promise<null>((r) => (answer = () => r(null))));
    const stopping = store().stop('r1');
    ev('exit', { status: 'failed', message: 'exited with signal: 9 (SIGKILL)' });
    expect(run().status).toBe('starting');
    answer();
    await stopping;
    expect(run().status).toBe('stopped');
    ev('exit', { status: 'failed' });
    expect(run().status).toBe('stopped');
  });

  it('takes the exit that came during a stop that was refused', async () => {
    let refuse!: () => void;
    calls.stop.mockReturnValue(new Promise<null>((_r, j) => (refuse = () => j(new Error('no')))));
    const stopping = store().stop('r1');
    ev('exit', { status: 'finished', message: null });
    refuse();
    await expect(stopping).rejects.toThrow('no');
    expect(run().status).toBe('finished');
  });
});
