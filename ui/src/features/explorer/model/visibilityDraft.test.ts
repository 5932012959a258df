import { describe, expect, it } from 'vitest';
import { dataSource } from '../testing/catalogFixture';
import { visibilityOf } from './children';
import { connectionEdited, draftSettings, initialDraft, isSchemaChecked, listedSchemas, withDatabase, withSchema } from './visibilityDraft';

const names = ['app', 'other', 'postgres'];

describe('databases & schemas choices', () => {
  it('starts from what the tree shows and saves the checked databases in server order, or null for none', () => {
    const draft = initialDraft(names, visibilityOf(dataSource('d', 'D', { visibleDatabases: null })), 'other');
    expect(draft.checked).toEqual(['other']);
    const more = withDatabase(withDatabase(draft, 'postgres', true), 'app', true);
    expect(draftSettings(more, names)).toEqual({ visibleDatabases: ['app', 'other', 'postgres'], visibleSchemas: { app: null, other: null, postgres: null }, showSystemSchemas: false });
    const none = withDatabase(draft, 'other', false);
    expect(draftSettings(none, names).visibleDatabases).toBeNull();
    expect(draftSettings({ ...none, allDatabases: true }, names).visibleDatabases).toEqual(['*']);
  });

  it('starts a schema restriction from every listed schema when one is unchecked', () => {
    const schemas = [
      { name: 'public', isSystem: false },
      { name: 'sales', isSystem: false },
      { name: 'pg_catalog', isSystem: true },
    ];
    const listed = listedSchemas(schemas, false).map((s) => s.name);
    expect(listed).toEqual(['public', 'sales']);
    const restricted = withSchema(null, listed, 'sales', false);
    expect(restricted).toEqual(['public']);
    expect([isSchemaChecked(null, 'sales'), isSchemaChecked(restricted, 'sales')]).toEqual([true, false]);
    expect(withSchema(restricted, listed, 'sales', true)).toEqual(['public', 'sales']);
    const draft = { ...initialDraft(names, visibilityOf(dataSource('d', 'D', { visibleSchemas: { other: ['x'] } })), 'app'), schemas: { app: restricted, other: ['x'] } };
    expect(draftSettings(draft, names).visibleSchemas).toEqual({ app: ['public'], other: ['x'], postgres: null });
  });
});

describe('settings edited in the data-source editor', () => {
  const saved = { host: 'localhost', port: 5432, database: '', ssh: null, visibleDatabases: null, visibleSchemas: {}, showSystemSchemas: false };
  it.each([
    ['nothing changed', {}, false],
    ['only the visibility choices', { visibleDatabases: ['a'], visibleSchemas: { a: ['public'] }, showSystemSchemas: true }, false],
    ['the database typed', { database: 'shop' }, true],
    ['the port', { port: 5433 }, true],
    ['a jump host turned on', { ssh: { enabled: true, host: 'jump', port: 22 } }, true],
    ['a key the saved record lacks', { options: '-c x=1' }, true],
  ])('%s', (_name, patch, edited) => {
    expect(connectionEdited(saved, { ...saved, ...patch })).toBe(edited);
  });
  it('reads members in any order as the same settings', () => {
    const a = { ...saved, ssh: { host: 'j', port: 22, enabled: true } };
    const b = { ...saved, ssh: { enabled: true, port: 22, host: 'j' } };
    expect(connectionEdited(a, b)).toBe(false);
  });
});
