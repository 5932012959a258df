import { describe, expect, it } from 'vitest';
import { newPlan, type Plan } from './plan';
import { addGroup, addStep, deleteGroup, deleteStep, getAt, moveStep, parseLocation } from './planEdit';

const base = (): Plan => {
  let p = newPlan('p');
  p = addStep(p, 'groups[0]', 'http');
  p = addStep(p, 'groups[0]', 'if');
  p = addStep(p, 'groups[0]', 'transaction');
  p = addStep(p, 'groups[0].steps[2]', 'think');
  return p;
};

describe('plan edits', () => {
  it('reads the locations of the checks', () => {
    expect(parseLocation('groups[1].steps[0].if.else[2]')).toEqual({ group: 1, hops: [{ list: 'steps', index: 0 }, { list: 'else', index: 2 }] });
    expect(parseLocation('dataSources')).toBeNull();
  });
  it('adds under an if step\'s else branch, not its true branch', () => {
    const p = addStep(base(), 'groups[0].steps[1]', 'http', true);
    expect(getAt(p, 'groups[0].steps[1].if.else[0]')?.type).toBe('http');
    expect(getAt(p, 'groups[0].steps[1]')?.steps).toEqual([]);
  });
  it('moves within a list and does nothing at its ends', () => {
    const p = base();
    expect(moveStep(p, 'groups[0].steps[0]', -1)).toEqual(p);
    expect(moveStep(p, 'groups[0].steps[2]', 1)).toEqual(p);
    expect(moveStep(p, 'groups[0].steps[0]', 1).groups[0].steps.map((s) => s.type)).toEqual(['if', 'http', 'transaction']);
  });
  it('deletes a container with its children and shares what it did not touch', () => {
    const p = base();
    const q = deleteStep(p, 'groups[0].steps[2]');
    expect(q.groups[0].steps.map((s) => s.type)).toEqual(['http', 'if']);
    expect(q.groups[0].steps[0]).toBe(p.groups[0].steps[0]);
  });
  it('keeps at least one thread group', () => {
    const p = newPlan('p');
    expect(deleteGroup(p, 0)).toBe(p);
    const two = addGroup(p);
    expect(two.groups.map((g) => g.name)).toEqual(['default', 'Group 2']);
    expect(deleteGroup(two, 0).groups.map((g) => g.name)).toEqual(['Group 2']);
  });
});
