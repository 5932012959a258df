import { describe, expect, it } from 'vitest';
import { MASK, credentialOf, isReferenceOnly, secretMasker, sendSecretValues } from './secretMask';

const M = MASK;

describe('masking known secret values in a text', () => {
  it.each([
    ['every occurrence of the same secret', ['tok-123'], 'a=tok-123&b=tok-123', `a=${M}&b=${M}`],
    ['a secret inside a longer secret leaves nothing of the longer one', ['abc123', 'abc123xyz'], 'abc123xyz / abc123', `${M} / ${M}`],
    ['a secret inside an unrelated value is still masked there', ['s3cret'], 'pre-s3cret-post', `pre-${M}-post`],
    ['a secret that is part of the mask text does not cut into an earlier mask', ['s3cret-1', 'ACTED'], 's3cret-1 ACTED', `${M} ${M}`],
    ['the percent-encoded form in a query', ['a b/c&d'], 'http://h/?q=a%20b%2Fc%26d', `http://h/?q=${M}`],
    ['the percent-encoded form in a path, slashes kept', ['a b/c'], '{"url":"/items/a%20b/c"}', `{"url":"/items/${M}"}`],
    ['the escaped form inside a JSON string', ['say "hi"\\now'], '{"p":"say \\"hi\\"\\\\now"}', `{"p":"${M}"}`],
    ['characters special to patterns are taken literally', ['a.b*c(d)'], 'a.b*c(d) axbbc(d)', `${M} axbbc(d)`],
    ['empty and too short values mask nothing', ['', 'ab', null, undefined], 'abc ab', 'abc ab'],
    ['no secrets at all', [], 'plain', 'plain'],
  ])('%s', (_name, secrets, text, want) => {
    expect(secretMasker(secrets).text(text)).toBe(want);
  });

  it('says whether it has anything to mask, so callers can skip the work', () => {
    expect(secretMasker(['', 'xy', null]).active).toBe(false);
    expect(secretMasker(['xyz']).active).toBe(true);
  });

  it('masks texts deep inside a value and leaves keys, numbers and flags alone', () => {
    const m = secretMasker(['tok-123']);
    const value = { 'tok-123': 'x tok-123', n: 123, ok: true, none: null, list: ['tok-123', { deep: 'tok-123!' }] };
    expect(m.deep(value)).toEqual({ 'tok-123': `x ${M}`, n: 123, ok: true, none: null, list: [M, { deep: `${M}!` }] });
    expect(value.list[0]).toBe('tok-123');
  });

  it('masks credential headers whole and known secrets in every other header', () => {
    const m = secretMasker(['tok-123']);
    expect(
      m.headers({ Authorization: 'Bearer {{t}}', 'x-api-key': 'k', COOKIE: 'a=1', 'Set-Cookie': 'sid=2', 'Proxy-Authorization': 'Basic x', 'X-Trace': 'id-tok-123', Accept: '*/*' }),
    ).toEqual({ Authorization: M, 'x-api-key': M, COOKIE: M, 'Set-Cookie': M, 'Proxy-Authorization': M, 'X-Trace': `id-${M}`, Accept: '*/*' });
    expect(m.headers(null)).toEqual({});
  });
});

describe('the secret values of a send', () => {
  const variables = { envKey: 'env-s3cret', colKey: 'col-s3cret', plain: 'visible', 'vault:api/token': 'vault-s3cret', 'vault:V.api/token': 'vault-s3cret' };

  it.each([
    ['a secret variable of the environment', { variables, secretNames: ['envKey'] }, 'env-s3cret'],
    ['a secret variable of the collection', { variables, secretNames: [' colKey '] }, 'col-s3cret'],
    ['a vault value, whatever the names say', { variables }, 'vault-s3cret'],
    ['a bearer token in the Authorization header', { headers: { authorization: 'Bearer bearer-s3cret' } }, 'bearer-s3cret'],
    ['the Base64 credential of basic auth', { headers: { Authorization: 'Basic YW5uOnB3ZA==' } }, 'YW5uOnB3ZA=='],
    ['an API key header', { headers: { 'X-Api-Key': 'key-s3cret' } }, 'key-s3cret'],
    ['a cookie', { headers: { Cookie: 'sid=cookie-s3cret' } }, 'sid=cookie-s3cret'],
    ['a resolved auth value the caller names', { values: ['oauth-s3cret'] }, 'oauth-s3cret'],
  ])('include %s', (_name, sources, secret) => {
    const values = sendSecretValues(sources);
    expect(values).toContain(secret);
    // Echoed by a server, it is masked.
    expect(secretMasker(values).text(`you sent ${secret}!`)).toBe(`you sent ${M}!`);
  });

  it('leave variables that are no secret, and plain headers, in the clear', () => {
    const values = sendSecretValues({ variables, secretNames: ['envKey'], headers: { Accept: 'text/visible' } });
    expect(values).not.toContain('visible');
    expect(values).not.toContain('col-s3cret');
    expect(values).not.toContain('text/visible');
  });

  it.each([
    ['Bearer abc', 'abc'],
    ['  Basic  YW5u  ', 'YW5u'],
    ['raw-token', 'raw-token'],
  ])('take the credential of an Authorization value %j', (value, want) => {
    expect(credentialOf(value)).toBe(want);
  });
});

describe('texts that hold only references', () => {
  it.each([
    ['{{token}}', true],
    [' {{a}}{{b}} ', true],
    ['Bearer {{vault:api/token}}', true],
    ['abc{{x}}', false],
    ['Bearer abc {{x}}', false],
    ['Bearer abc', false],
    ['sid={{sid}}', false],
    ['', false],
    [null, false],
  ])('%j: %s', (text, want) => {
    expect(isReferenceOnly(text)).toBe(want);
  });
});
