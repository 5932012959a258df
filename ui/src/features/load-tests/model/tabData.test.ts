import { describe, expect, it } from 'vitest';
import { fromItemData, metaOf, toItemData } from './tabData';
import { newPlan } from './plan';

describe('load-test item data', () => {
  it('reads bad values back as the defaults', () => {
    for (const users of [0, -3, 'x']) expect(metaOf({ meta: { users } }).users).toBe(10);
    expect(metaOf({ meta: { scenario: 'burst' } }).scenario).toBe('load');
  });
  it('reads a stored run length that is not above 0 as 10 and a negative budget as 0', () => {
    const cases: Array<[unknown, unknown, number, number]> = [
      [0, -5, 10, 0],
      [-1, 3, 10, 3],
      [Number.NaN, 'x', 10, 0],
      [30, 0, 30, 0],
      [2.5, 100, 2.5, 100],
    ];
    for (const [durationSecs, requests, wantDuration, wantRequests] of cases) {
      const back = fromItemData({ durationSecs, requests }).meta;
      expect([back.durationSecs, back.requests], JSON.stringify({ durationSecs, requests })).toEqual([wantDuration, wantRequests]);
    }
  });
  it('keeps the settings and the plan through a save and a load, never the run', () => {
    const plan = newPlan('Checkout');
    const data = toItemData({ url: 'http://127.0.0.1:8080/', method: '', meta: { users: 5, plan, runId: 'r1', activeSubView: 'plan' } });
    expect(data).toMatchObject({ users: 5, requests: 0, durationSecs: 10, scenario: 'load', insecure: false, method: 'GET', url: 'http://127.0.0.1:8080/', activeSubView: 'plan' });
    expect(data.plan).toMatchObject({ planVersion: 1, defaults: { timeout: '30s' } });
    expect(JSON.stringify(data)).not.toContain('r1');
    const back = fromItemData(JSON.parse(JSON.stringify(data))).meta;
    expect(back.plan).toEqual(plan);
    expect(back.runId).toBeUndefined();
  });
});
