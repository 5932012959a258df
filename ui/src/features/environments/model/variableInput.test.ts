import { describe, expect, it } from 'vitest';
import { insertSuggestion, tokenizeVariables, variableSuggestions } from '@/services/variables/engine';
import { editorExportFile, rowsOf, SECRET_MARK, variablesOfRows } from '../components/EnvironmentPanel';
import { newKeyValueRow } from '@/components/keyValue/rows';

describe('tokenizeVariables', () => {
  it.each([
    ['', []],
    ['plain', [['text', 'plain']]],
    ['http://{{host}}/users/:id', [['text', 'http://'], ['variable', '{{host}}'], ['text', '/users/'], ['path', ':id']]],
    ['{{ vault:api-key }}x', [['vault', '{{ vault:api-key }}'], ['text', 'x']]],
    // A path placeholder inside a reference is part of the reference.
    ['{{a:b}}:c', [['variable', '{{a:b}}'], ['path', ':c']]],
    ['{{}}{{x', [['text', '{{}}{{x']]],
    // A port is not a placeholder; a name after a colon is.
    ['h:8080/:user_1', [['text', 'h:8080/'], ['path', ':user_1']]],
  ])('%j', (text, want) => {
    const got = tokenizeVariables(text);
    expect(got.map((s) => [s.type, s.value])).toEqual(want);
    expect(got.map((s) => s.value).join('')).toBe(text);
    for (const s of got) expect(text.slice(s.start, s.end)).toBe(s.value);
  });
});

describe('variable completion', () => {
  const map = { host: 'h', Hostname: 'x', token: 't', 'vault:key': 's' };
  it('offers names containing the typed part in any case, then the dynamic variables only for "" or "$"', () => {
    const all = variableSuggestions('http://{{', map)!;
    expect(all.open).toBe(7);
    expect(all.items.map((i) => i.name)).toEqual(['host', 'Hostname', 'token', 'vault:key', '$randomUUID', '$timestamp', '$isoTimestamp', '$randomInt', '$randomAlphaNumeric', '$randomBoolean']);
    expect(variableSuggestions('{{ HOST', map)!.items.map((i) => i.name)).toEqual(['host', 'Hostname']);
    expect(variableSuggestions('{{$rand', map)!.items.map((i) => i.name)).toEqual(['$randomUUID', '$randomInt', '$randomAlphaNumeric', '$randomBoolean']);
    expect(variableSuggestions('{{vau', map)!.items[0].description).toMatch(/Vault/);
  });
  it('stays closed without an open reference, after closing braces, or without a match', () => {
    expect(variableSuggestions('http://x', map)).toBeNull();
    expect(variableSuggestions('{{host}} and }}', map)).toBeNull();
    expect(variableSuggestions('{{ho}}', map)).toBeNull();
    expect(variableSuggestions('{{zzz', map)).toBeNull();
  });
  it('inserts the whole reference and keeps what follows the caret', () => {
    expect(insertSuggestion('a{{ho/b', 1, 5, 'host')).toEqual({ text: 'a{{host}}/b', caret: 9 });
    expect(insertSuggestion('{{ho}}', 0, 4, 'host')).toEqual({ text: '{{host}}}}', caret: 8 });
  });
});

describe('environment editor rows', () => {
  const row = (key: string, value: string, secret = false, enabled = true) =>
    newKeyValueRow({ key, value, enabled, description: secret ? SECRET_MARK : '' });
  it('saves trimmed keys, drops blank ones, and lets a repeated key override in the first place', () => {
    const vars = variablesOfRows([row(' token ', 'a'), row('', 'orphan'), row('host', 'h', false, false), row('token', 'b', true)]);
    expect(Object.keys(vars)).toEqual(['token', 'host']);
    expect(vars.token).toEqual({ key: 'token', value: 'b', secret: true, enabled: true });
    expect(vars.host.enabled).toBe(false);
  });
  it('exports what is typed with secrets blanked and no enabled flags', () => {
    expect(editorExportFile('Env', [row('a', '1'), row('s', 'hidden', true), row(' ', 'x')])).toEqual({
      name: 'Env',
      variables: { a: { key: 'a', value: '1', secret: false }, s: { key: 's', value: '', secret: true } },
    });
  });
  it('reads an environment into rows, disabled only when the flag is false', () => {
    const rows = rowsOf({ id: 'e', name: 'E', variables: { a: { key: 'a', value: '1' }, b: { key: 'b', value: '2', enabled: false, secret: true } } });
    expect(rows.map((r) => [r.key, r.enabled, r.description])).toEqual([['a', true, ''], ['b', false, SECRET_MARK]]);
  });
});
