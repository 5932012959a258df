import { describe, expect, it } from 'vitest';
import { hostOf, isPrivateHost, isPrivateUrl } from './hosts';

describe('private hosts', () => {
  it.each([
    ['http://127.0.0.1:8080/x', true],
    ['http://[::1]:3000/', true],
    ['https://app.localhost/', true],
    ['http://10.999.0.1/', true],
    ['localhost:5000', true],
    ['192.168.0.5', true],
    ['http://[fd12:3456::1]/', true],
    ['http://172.32.0.1/', false],
    ['http://172.16.4.4/', true],
    ['https://api.example.com/', false],
    ['https://{{host}}/x', false],
    ['', false],
  ])('%s exempt: %s', (url, exempt) => {
    expect(isPrivateUrl(url)).toBe(exempt);
  });
  it('reads a host typed without a scheme', () => {
    expect(hostOf('example.org/path')).toBe('example.org');
    expect(isPrivateHost('')).toBe(false);
  });
});
