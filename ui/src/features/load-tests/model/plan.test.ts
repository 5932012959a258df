import { describe, expect, it } from 'vitest';
import { checkPlan, maskPlan, newPlan, planOutsideInputs, planTargets, planText, readPlan, type Plan } from './plan';

const plan = (extra: Partial<Plan> = {}): Plan => ({ ...newPlan('p'), ...extra });

describe('plan text', () => {
  it('writes a new plan compactly with empty parts left out', () => {
    expect(planText(newPlan('Checkout'))).toBe(
      '{"planVersion":1,"name":"Checkout","defaults":{"timeout":"30s"},"groups":[{"name":"default","load":{"kind":"load","users":1,"duration":"30s"},"onError":"continue"}]}',
    );
  });
  it('puts an empty defaults object back last', () => {
    const text = planText({ ...plan(), defaults: {}, maxRequests: 5 });
    expect(text.endsWith('"maxRequests":5,"defaults":{}}')).toBe(true);
  });
  it('writes only the key of the step type and reads it all back', () => {
    const p = plan({
      groups: [
        {
          name: 'g',
          load: { kind: 'stages', stages: [{ duration: 0, users: 2 }] },
          steps: [
            { type: 'http', http: { method: 'POST', url: 'http://a/', body: { type: 'json', content: '{}', query: 'q', service: 's' } }, think: { kind: 'fixed' } },
            { type: 'if', if: { expression: 'x', else: [{ type: 'think', think: { kind: 'fixed', duration: 1500 } }] }, steps: [] },
          ],
        },
      ],
    });
    const text = planText(p);
    expect(text).not.toContain('"think":{"kind":"fixed"}}');
    expect(text).not.toContain('"query":"q"');
    expect(text).toContain('"stages":[{"duration":"0s","users":2}]');
    const back = readPlan(text);
    expect(back.groups[0].steps[1].if.else[0].think.duration).toBe(1500);
    expect(back.groups[0].steps[0].http.method).toBe('POST');
  });
  it.each([
    ['{', /^parsePlan: invalid JSON: /],
    ['[]', /^parsePlan: expected an object at \$$/],
    ['{"name":"x"}', /^parsePlan: missing required field "planVersion"$/],
    ['{"planVersion":1,"groups":[{"name":"g"}]}', /^parsePlan: expected an object at groups\[0\]\.load$/],
    ['{"planVersion":1,"groups":[{"name":"g","load":{},"steps":[{"type":"x"},{"type":"loop"}]}]}', /^parsePlan: expected an object at groups\[0\]\.steps\[1\]\.loop$/],
  ])('refuses %s', (text, msg) => expect(() => readPlan(text)).toThrow(msg));
});

describe('plan checks', () => {
  it('collects every finding with its location', () => {
    const p = readPlan(
      '{"planVersion":2,"name":" ","dataSources":[{"name":"d","path":"","format":"xml","share":"all"}],"groups":[{"name":"g","load":{"kind":"soak"},"onError":"die","steps":[{"type":"ws","ws":{"action":"send","payload":" "}},{"type":"ws","ws":{"action":"expect","match":" "}},{"type":"if","if":{"expression":"1","else":[{"type":"http","http":{"url":""}}]}}]}]}',
    );
    expect(checkPlan(p).map((f) => `${f.location}: ${f.message}`)).toEqual([
      'planVersion: unsupported version 2, want 1',
      'name: required',
      'dataSources[0].path: required',
      'dataSources[0].format: unknown format "xml"',
      'groups[0].onError: unknown value "die"',
      'groups[0].steps[1].ws.match: required for action "expect"',
      'groups[0].steps[2].if.else[0].http.url: required',
    ]);
  });
});

describe('secrets and targets', () => {
  const p = plan({
    variables: { token: 'abc', host: 'h' },
    secrets: ['token', 'nothing'],
    dataSources: [{ name: 'users', path: '/data/users.csv', format: 'csv', share: 'all' }],
    groups: [
      {
        name: 'g',
        load: { kind: 'load' },
        steps: [
          { type: 'transaction', steps: [{ type: 'http', http: { url: 'http://127.0.0.1/', auth: { type: 'bearer', token: 't0k' } }, preScript: 'x()' }] },
          { type: 'ws', ws: { action: 'connect', url: 'wss://stream.example/' } },
          { type: 'http', http: { url: 'https://api.example/', auth: { type: 'basic', username: 'u', password: 'pw' } } },
        ],
      },
    ],
  });
  it('masks secret variables and step auth, leaving the plan as it was', () => {
    const m = maskPlan(p);
    expect(m.variables).toEqual({ token: '***', host: 'h' });
    expect(m.groups[0].steps[0].steps![0].http.auth).toEqual({ type: 'bearer', token: '' });
    expect(m.groups[0].steps[2].http.auth).toEqual({ type: 'basic', username: 'u', password: '' });
    expect(p.variables.token).toBe('abc');
    expect(p.groups[0].steps[2].http.auth.password).toBe('pw');
  });
  it('lists every target, WebSocket connections included, and what the run reads or runs', () => {
    expect(planTargets(p)).toEqual(['http://127.0.0.1/', 'wss://stream.example/', 'https://api.example/']);
    expect(planOutsideInputs(p)).toEqual(['data source file /data/users.csv', 'pre-request script of http://127.0.0.1/']);
  });
});
