import { newPlan, readPlan, writePlanValue, type Plan } from './plan';

// A load-test tab's settings, and the item data a saved load test keeps.

export const SCENARIOS = ['load', 'capacity', 'spike', 'soak'] as const;
export type SubView = 'simple' | 'plan' | 'history';

export interface LoadTestMeta {
  users: number;
  requests: number;
  durationSecs: number;
  scenario: string;
  insecure: boolean;
  plan: Plan;
  activeSubView: SubView;
  runId?: string;
}

interface TabLike {
  name?: string;
  url?: string;
  method?: string;
  meta?: Record<string, unknown>;
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

function planOf(v: unknown, name: string): Plan {
  if (v && typeof v === 'object') {
    try {
      return readPlan(v);
    } catch {
      // an unreadable stored plan gives way to a new one
    }
  }
  return newPlan(name || 'untitled');
}

export function metaOf(tab: TabLike): LoadTestMeta {
  const m = tab.meta ?? {};
  const users = num(m.users, 10);
  const view = m.activeSubView;
  return {
    users: users > 0 ? users : 10,
    requests: num(m.requests, 0),
    durationSecs: num(m.durationSecs, 10),
    scenario: (SCENARIOS as readonly unknown[]).includes(m.scenario) ? (m.scenario as string) : 'load',
    insecure: m.insecure === true,
    plan: m.plan && typeof m.plan === 'object' && Array.isArray((m.plan as Plan).groups) ? (m.plan as Plan) : newPlan(tab.name || 'untitled'),
    activeSubView: view === 'plan' || view === 'history' ? view : 'simple',
    runId: typeof m.runId === 'string' ? m.runId : undefined,
  };
}

export function toItemData(tab: TabLike): Record<string, unknown> {
  const m = metaOf(tab);
  const data: Record<string, unknown> = { users: m.users, requests: m.requests, durationSecs: m.durationSecs, scenario: m.scenario, insecure: m.insecure };
  if (tab.meta?.plan) data.plan = writePlanValue(m.plan);
  if (tab.meta?.activeSubView) data.activeSubView = m.activeSubView;
  data.method = tab.method || 'GET';
  data.url = tab.url ?? '';
  return data;
}

export function fromItemData(data: Record<string, unknown>, name = ''): { meta: Record<string, unknown> } {
  const meta: Record<string, unknown> = { ...metaOf({ name, meta: data }) };
  // A stored run length must be above 0 and a request budget not below it; a
  // tab that is being edited may hold 0 (no number typed) until it is saved.
  if (!((meta.durationSecs as number) > 0)) meta.durationSecs = 10;
  if (!((meta.requests as number) > 0)) meta.requests = 0;
  meta.plan = planOf(data.plan, name);
  delete meta.runId;
  if (data.activeSubView === undefined) delete meta.activeSubView;
  return { meta };
}
