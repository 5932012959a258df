import { describe, expect, it } from 'vitest';
import { composeCredential, maskValue, parseSettings, rowsToSecrets, withTrailingRow } from './kinds';

describe('vault form rules', () => {
  it.each([
    ['hashicorp', { token: 'hvs.1' }, 'hvs.1'],
    ['hashicorp', { token: '' }, null],
    ['aws', { accessKeyId: 'A', secretAccessKey: 'S', sessionToken: '' }, '{"accessKeyId":"A","secretAccessKey":"S"}'],
    ['azure', { clientSecret: 'S', clientId: 'C' }, '{"clientId":"C","clientSecret":"S"}'],
    ['azure', {}, null],
    ['local', { token: 'x' }, null],
  ])('composes the %s credential from %j', (kind, values, expected) => {
    expect(composeCredential(kind, values as Record<string, string>)).toBe(expected);
  });

  it('reads settings only from a JSON object', () => {
    expect(parseSettings('{"address":"http://a","port":1}')).toEqual({ address: 'http://a', port: '1' });
    for (const bad of ['not json', '[1]', 'null', '"x"']) expect(parseSettings(bad)).toEqual({});
  });

  it('keeps one empty row last and saves the lower row of a repeated key', () => {
    expect(withTrailingRow([])).toHaveLength(1);
    const rows = [
      { id: '1', key: ' A ', value: 'first' },
      { id: '2', key: '', value: 'dropped' },
      { id: '3', key: 'A', value: 'second' },
    ];
    expect(withTrailingRow(rows)).toHaveLength(4);
    expect(withTrailingRow([...rows, { id: '4', key: ' ', value: '' }])).toHaveLength(4);
    expect(rowsToSecrets(rows)).toEqual({ A: 'second' });
  });

  it('masks with at most twenty bullets', () => {
    expect(maskValue('x'.repeat(35))).toBe('•'.repeat(20));
    expect(maskValue('abc')).toBe('•••');
  });
});
