import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/platform/invoke', () => ({ invoke: vi.fn() }));

import { invoke } from '@/platform/invoke';
import type { CompletionCatalog } from '../service/types';
import { SQL_KEYWORDS, sqlCompletion, resolveRelation, useDbCompletionStore } from './sqlCompletion';

const catalog: CompletionCatalog = {
  schemas: ['public', 'audit'],
  searchPath: ['public'],
  relations: [
    { schema: 'audit', name: 'users', kind: 'table', columns: [{ name: 'at', dataType: 'timestamptz' }] },
    { schema: 'public', name: 'users', kind: 'table', columns: [{ name: 'id', dataType: 'int4' }, { name: 'Email', dataType: 'text' }] },
    { schema: 'public', name: 'active', kind: 'view', columns: [{ name: 'id', dataType: 'int4' }] },
  ],
  functions: [{ name: 'now', args: '', returnType: 'timestamptz' }],
};
const target = { dsId: 'ds', database: 'app', accountId: 'acc', sessionId: 's', selectedSchemas: [] as string[] };

beforeEach(() => {
  vi.mocked(invoke).mockReset();
  useDbCompletionStore.getState().reset();
});

const offers = async (sql: string) => {
  vi.mocked(invoke).mockResolvedValue(catalog);
  const c = sqlCompletion(() => target);
  return (await c.provide(sql.replace('|', ''), sql.indexOf('|'))).items;
};

describe('SQL completion', () => {
  it('has the ninety-nine keywords', () => {
    expect(SQL_KEYWORDS).toHaveLength(99);
  });

  it('offers the columns of an alias, quoted where needed', async () => {
    const items = await offers('select u.| from users u');
    expect(items.map((i) => [i.label, i.insertText, i.kind])).toEqual([
      ['id', 'id', 'field'],
      ['Email', '"Email"', 'field'],
    ]);
  });

  it('offers only the relations of a schema after "schema."', async () => {
    const items = await offers('select * from public.|');
    const relations = items.filter((i) => i.kind !== 'keyword');
    expect(relations.map((i) => [i.label, i.detail, i.kind])).toEqual([
      ['users', 'table', 'class'],
      ['active', 'view', 'interface'],
    ]);
    expect(vi.mocked(invoke).mock.lastCall).toEqual(['db_completion_catalog', { sessionId: 's', accountId: 'acc', schemas: ['public'] }]);
  });

  it('resolves a name in two schemas by the search path', () => {
    expect(resolveRelation(catalog, 'USERS', null)?.schema).toBe('public');
    expect(resolveRelation(catalog, 'users', 'audit')?.schema).toBe('audit');
  });

  it('shares one fetch per target and answers keywords alone when it fails or nothing is bound', async () => {
    let release!: (c: CompletionCatalog) => void;
    vi.mocked(invoke).mockReturnValueOnce(new Promise((r) => (release = r)));
    const c = sqlCompletion(() => target);
    const a = c.provide('select ', 7);
    const b = c.provide('select ', 7);
    release(catalog);
    await Promise.all([a, b]);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect((await c.provide('select ', 7)).items.some((i) => i.label === 'now' && i.insertText === 'now($0)' && i.snippet)).toBe(true);

    vi.mocked(invoke).mockRejectedValueOnce('session not found');
    useDbCompletionStore.getState().reset();
    expect((await c.provide('select ', 7)).items.every((i) => i.kind === 'keyword')).toBe(true);
    expect((await sqlCompletion(() => null).provide('sel', 3)).items).toHaveLength(99);
  });
});
