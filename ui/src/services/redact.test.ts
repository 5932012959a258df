// @vitest-environment node
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { redactSecrets } from './redact';

// The native side masks with the same rules; both read this shared table.
const SHARED_CASES = fileURLToPath(new URL('../../../testing/redaction-cases.json', import.meta.url));

interface Case {
  rule: string;
  input: string;
  expected: string;
}

const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c';

const cases: Case[] = [
  { rule: 'param name kept as written', input: 'x?ToKeN=abc123&b=1', expected: 'x?ToKeN=[REDACTED]&b=1' },
  { rule: 'longer param name stays whole', input: 'x_token=abc mycode=zz', expected: 'x_token=[REDACTED] mycode=[REDACTED]' },
  { rule: 'param value ends at a quote', input: `password=hunter2"rest`, expected: `password=[REDACTED]"rest` },
  { rule: 'JSON member loses spaces around colon', input: '{"password" : "p@ss"}', expected: '{"password":"[REDACTED]"}' },
  { rule: 'JSON member name case kept', input: '{"AccessToken":"a"}', expected: '{"AccessToken":"[REDACTED]"}' },
  { rule: 'JSON number member untouched', input: '{"token": 12345}', expected: '{"token": 12345}' },
  { rule: 'header with equals', input: 'X-Api-KEY = abc\nnext', expected: 'X-Api-KEY: [REDACTED]\nnext' },
  { rule: 'authorization line caught whole', input: 'Authorization: Bearer abc.def', expected: 'Authorization: [REDACTED]' },
  { rule: 'bearer anywhere', input: 'got bearer abc-DEF_12.x~/+== ok', expected: 'got Bearer [REDACTED] ok' },
  { rule: 'jwt', input: `t ${JWT} t`, expected: 't [REDACTED_JWT] t' },
  { rule: 'jwt with a short part untouched', input: 'eyJhbGciOiJI.123456789.abcdefghijkl', expected: 'eyJhbGciOiJI.123456789.abcdefghijkl' },
  { rule: 'deep link query', input: 'brevane://auth-callback?access_token=a&refresh_token=b', expected: 'brevane://auth-callback?[REDACTED]' },
  { rule: 'callback URL query after code rule', input: 'https://h.example/cb?code=abc&state=x', expected: 'https://h.example/cb?[REDACTED]' },
  { rule: 'fragment kept', input: 'https://h.example/p?q=1#frag', expected: 'https://h.example/p?[REDACTED]#frag' },
  { rule: 'fragment without query untouched', input: 'https://h.example/p#frag', expected: 'https://h.example/p#frag' },
  { rule: 'access key of 15 untouched', input: 'AKIAABCDEFGHIJKLMNO', expected: 'AKIAABCDEFGHIJKLMNO' },
  { rule: 'access key of 16', input: 'AKIAABCDEFGHIJKLMNOP', expected: '[REDACTED_KEY]' },
  { rule: 'service key without word boundary', input: 'task-abcdefghijklmnop', expected: 'ta[REDACTED_KEY]' },
  { rule: 'case-sensitive key rule', input: 'akiaABCDEFGHIJKLMNOP', expected: 'akiaABCDEFGHIJKLMNOP' },
  { rule: 'dollar in text is literal', input: 'token=$1abc cost $1', expected: 'token=[REDACTED] cost $1' },
  { rule: 'user-info password', input: 'postgres://admin:s3cr3t@db.local:5432/app', expected: 'postgres://admin:[REDACTED]@db.local:5432/app' },
  { rule: 'user-info password with query', input: 'https://u:p4ss@h.example/x?y=1', expected: 'https://u:[REDACTED]@h.example/x?[REDACTED]' },
  { rule: 'port is no password', input: 'http://h.example:8080/a@b', expected: 'http://h.example:8080/a@b' },
  { rule: 'user without password untouched', input: 'ssh://git@h.example/repo', expected: 'ssh://git@h.example/repo' },
];

describe('redactSecrets', () => {
  it.each(cases)('$rule', ({ input, expected }) => {
    expect(redactSecrets(input)).toBe(expected);
  });

  it('returns empty, null and undefined unchanged', () => {
    expect(redactSecrets('')).toBe('');
    expect(redactSecrets(null)).toBeNull();
    expect(redactSecrets(undefined)).toBeUndefined();
  });

  it('can run again and again (no regex state kept between calls)', () => {
    for (let i = 0; i < 3; i++) expect(redactSecrets('a token=x b token=y')).toBe('a token=[REDACTED] b token=[REDACTED]');
  });
});

describe.runIf(existsSync(SHARED_CASES))('redactSecrets on the shared native table', () => {
  const shared = existsSync(SHARED_CASES) ? (JSON.parse(readFileSync(SHARED_CASES, 'utf8')) as Case[]) : [];
  it('has cases', () => expect(shared.length).toBeGreaterThan(0));
  it.each(shared)('$rule: $input', ({ input, expected }) => {
    expect(redactSecrets(input)).toBe(expected);
  });
});
