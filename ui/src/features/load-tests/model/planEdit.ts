import { newStep, newThreadGroup, type Plan, type Step, type ThreadGroup } from './plan';

// Edits of a plan by the locations its checks use: groups[0],
// groups[0].steps[2], groups[0].steps[1].if.else[0]. Each edit copies the
// path down to the changed list and shares the rest.

type Hop = { list: 'steps' | 'else'; index: number };
export interface StepPath {
  group: number;
  hops: Hop[];
}

export function parseLocation(loc: string): StepPath | null {
  const head = /^groups\[(\d+)\]/.exec(loc);
  if (!head) return null;
  const hops: Hop[] = [];
  let rest = loc.slice(head[0].length);
  while (rest) {
    const m = /^\.(steps|if\.else)\[(\d+)\]/.exec(rest);
    if (!m) return null;
    hops.push({ list: m[1] === 'steps' ? 'steps' : 'else', index: Number(m[2]) });
    rest = rest.slice(m[0].length);
  }
  return { group: Number(head[1]), hops };
}

export const stepLocation = (group: number, hops: Hop[]) =>
  `groups[${group}]` + hops.map((h) => (h.list === 'steps' ? `.steps[${h.index}]` : `.if.else[${h.index}]`)).join('');

const childList = (s: Step, list: Hop['list']): Step[] => (list === 'steps' ? (s.steps ?? []) : (s.if?.else ?? []));
const withChildList = (s: Step, list: Hop['list'], steps: Step[]): Step =>
  list === 'steps' ? { ...s, steps } : { ...s, if: { ...s.if, else: steps } };

export function getAt(plan: Plan, loc: string): ThreadGroup | Step | undefined {
  const p = parseLocation(loc);
  if (!p) return undefined;
  let node: ThreadGroup | Step | undefined = plan.groups[p.group];
  for (const h of p.hops) node = node ? (h.list === 'steps' ? node.steps?.[h.index] : (node as Step).if?.else?.[h.index]) : undefined;
  return node;
}

/** Replaces the list that holds the steps at `hops` (the last hop's list) with `fn` of it. */
function editList(plan: Plan, group: number, hops: Hop[], list: Hop['list'], fn: (steps: Step[]) => Step[]): Plan {
  const groups = [...plan.groups];
  const g = groups[group];
  if (!g) return plan;
  const down = (steps: Step[], at: number): Step[] => {
    if (at === hops.length) return fn(steps);
    const h = hops[at];
    const copy = [...steps];
    const target = copy[h.index];
    if (!target) return steps;
    const nextList = at + 1 === hops.length ? list : hops[at + 1].list;
    copy[h.index] = withChildList(target, nextList, down(childList(target, nextList), at + 1));
    return copy;
  };
  if (hops.length === 0 && list === 'steps') groups[group] = { ...g, steps: fn(g.steps) };
  else {
    const first = hops.length ? hops[0].list : list;
    if (first !== 'steps') return plan;
    groups[group] = { ...g, steps: down(g.steps, 0) };
  }
  return { ...plan, groups };
}

/** Appends a new step of `type` to a group (loc groups[i]), a container's children, or an "if" step's else branch. */
export function addStep(plan: Plan, loc: string, type: string, toElse = false): Plan {
  const p = parseLocation(loc);
  if (!p) return plan;
  return editList(plan, p.group, p.hops, toElse ? 'else' : 'steps', (s) => [...s, newStep(type)]);
}

function parentOf(loc: string): { group: number; hops: Hop[]; list: Hop['list']; index: number } | null {
  const p = parseLocation(loc);
  if (!p || p.hops.length === 0) return null;
  const last = p.hops[p.hops.length - 1];
  return { group: p.group, hops: p.hops.slice(0, -1), list: last.list, index: last.index };
}

export function replaceStep(plan: Plan, loc: string, step: Step): Plan {
  const at = parentOf(loc);
  if (!at) return plan;
  return editList(plan, at.group, at.hops, at.list, (s) => s.map((x, i) => (i === at.index ? step : x)));
}

export function deleteStep(plan: Plan, loc: string): Plan {
  const at = parentOf(loc);
  if (!at) return plan;
  return editList(plan, at.group, at.hops, at.list, (s) => s.filter((_, i) => i !== at.index));
}

export function moveStep(plan: Plan, loc: string, by: -1 | 1): Plan {
  const at = parentOf(loc);
  if (!at) return plan;
  return editList(plan, at.group, at.hops, at.list, (s) => {
    const j = at.index + by;
    if (j < 0 || j >= s.length) return s;
    const copy = [...s];
    [copy[at.index], copy[j]] = [copy[j], copy[at.index]];
    return copy;
  });
}

export function addGroup(plan: Plan): Plan {
  return { ...plan, groups: [...plan.groups, newThreadGroup(`Group ${plan.groups.length + 1}`)] };
}
export function replaceGroup(plan: Plan, index: number, g: ThreadGroup): Plan {
  return { ...plan, groups: plan.groups.map((x, i) => (i === index ? g : x)) };
}
export function deleteGroup(plan: Plan, index: number): Plan {
  if (plan.groups.length <= 1) return plan;
  return { ...plan, groups: plan.groups.filter((_, i) => i !== index) };
}
export function moveGroup(plan: Plan, index: number, by: -1 | 1): Plan {
  const j = index + by;
  if (j < 0 || j >= plan.groups.length) return plan;
  const groups = [...plan.groups];
  [groups[index], groups[j]] = [groups[j], groups[index]];
  return { ...plan, groups };
}
