import { describe, expect, it } from 'vitest';
import { conflictLabel, diffPayloads, formatDiffValue, inviteToken, suggestPublishMessage } from './conflicts';

describe('diffPayloads', () => {
  it.each([
    ['bookkeeping fields only', { id: 1, version: 2, updatedAt: 'a', updatedBy: 'x', createdAt: 1, name: 'n' }, { id: 9, version: 3, updatedAt: 'b', updatedBy: 'y', createdAt: 2, name: 'n' }, []],
    ['same keys in another order', { data: { a: 1, b: { c: 2, d: 3 } } }, { data: { b: { d: 3, c: 2 }, a: 1 } }, []],
    ['a nested change', { data: { a: 1, b: { c: 2 } } }, { data: { a: 1, b: { c: 3 } } }, ['data']],
    ['absent against null', { name: 'x' }, { name: 'x', description: null }, ['description']],
    ['a side that is not an object', 'nope', { b: 1, a: 2 }, ['a', 'b']],
    ['list order counts', { tags: [1, 2] }, { tags: [2, 1] }, ['tags']],
  ])('%s', (_name, mine, server, fields) => {
    expect(diffPayloads(mine, server).map((r) => r.field)).toEqual(fields);
  });

  it('keeps the raw values and shows absent and null apart', () => {
    const [row] = diffPayloads({}, { description: null });
    expect([formatDiffValue(row.mine), formatDiffValue(row.server)]).toEqual(['\u2014', 'null']);
    expect([formatDiffValue(''), formatDiffValue(3), formatDiffValue(false), formatDiffValue({ a: 1 })]).toEqual(['(empty)', '3', 'false', '{\n  "a": 1\n}']);
  });
});

describe('labels and messages', () => {
  it('names a conflict by its name, a payload name, or its type and id', () => {
    expect(conflictLabel({ name: 'Login', entityType: 'item', entityId: 'i' })).toBe('Login');
    expect(conflictLabel({ serverPayload: { name: 'Srv' }, entityType: 'item', entityId: 'i' })).toBe('Srv');
    expect(conflictLabel({ myPayload: { id: 'p1' }, entityType: 'vault', entityId: 'i' })).toBe('vault p1');
  });

  it.each([
    [[{ action: 'created', entityType: 'item' }, { action: 'created', entityType: 'item' }, { action: 'updated', entityType: 'environment' }], 'Add 2 items, update 1 environment'],
    [[{ action: 'deleted', entityType: 'oauth2_profile' }, { action: 'updated', entityType: 'vault' }, { action: 'deleted', entityType: 'oauth2_profile' }], 'Remove 2 OAuth2 profiles, update 1 vault item'],
    [[{ action: 'created', entityType: 'gizmo' }], 'Add 1 gizmo'],
    [[], ''],
  ])('suggestPublishMessage %#', (changes, text) => {
    expect(suggestPublishMessage(changes)).toBe(text);
  });

  it('finds the invite token in a pasted link and keeps its case', () => {
    expect(inviteToken('http://127.0.0.1:4/invite/0f8fad5b-d9cb-469f-a165-70867728950e?utm=x')).toBe('0f8fad5b-d9cb-469f-a165-70867728950e');
    expect(inviteToken('0F8FAD5B-D9CB-469F-A165-70867728950E')).toBe('0F8FAD5B-D9CB-469F-A165-70867728950E');
    expect(inviteToken('not a token')).toBeNull();
  });
});
