import { describe, expect, it } from 'vitest';
import { buildWebAddress } from './webAddress';

// The browser shell serves the program on a loopback port; the frame of a web
// page tab may run scripts, so no spelling of that address may be loaded in it.
const own = new URL('http://127.0.0.1:43117/');

describe('the address typed into a web page tab', () => {
  it.each([
    ['example.com', 'https://example.com/'],
    ['example.com:8080/docs', 'https://example.com:8080/docs'],
    ['example.com:8080', 'https://example.com:8080/'],
    ['localhost:3000?q=1', 'https://localhost:3000/?q=1'],
    ['  http://example.com/a  ', 'http://example.com/a'],
    ['HTTPS://Example.com', 'https://example.com/'],
    ['//example.com/x', 'https://example.com/x'],
    // Loopback on another port is some other local server: it may be shown.
    ['http://127.0.0.1:43118/', 'http://127.0.0.1:43118/'],
    ['http://localhost:8080/', 'http://localhost:8080/'],
    // Not loopback, though they look close.
    ['http://128.0.0.1:43117/', 'http://128.0.0.1:43117/'],
    ['http://localhost.example.com:43117/', 'http://localhost.example.com:43117/'],
    ['http://[::2]:43117/', 'http://[::2]:43117/'],
    ['http://[::ffff:10.0.0.1]:43117/', 'http://[::ffff:a00:1]:43117/'],
  ])('%s opens %s', (typed, url) => {
    expect(buildWebAddress(typed, own)).toEqual({ ok: true, url });
  });

  it.each([
    'http://127.0.0.1:43117/',
    '127.0.0.1:43117',
    'http://127.0.0.1:43117/index.html?x#y',
    'http://127.9.8.7:43117/',
    'http://localhost:43117/',
    'http://LOCALHOST.:43117/',
    'http://app.localhost:43117/',
    'http://0.0.0.0:43117/',
    'http://[::1]:43117/',
    'http://[0:0:0:0:0:0:0:1]:43117/',
    'http://[::]:43117/',
    'http://[::ffff:127.0.0.1]:43117/',
    'http://[::ffff:7f00:1]:43117/',
    'http://[::ffff:0.0.0.0]:43117/',
    'http://2130706433:43117/',
    'http://0x7f.1:43117/',
    'http://0x7f000001:43117/',
    'http://127.1:43117/',
    'http://0177.0.0.1:43117/',
    'https://127.0.0.1:43117/',
  ])('%s is the program itself and is refused', (typed) => {
    expect(buildWebAddress(typed, own)).toEqual({ ok: false, error: "The program's own pages cannot be shown in a web page tab." });
  });

  it.each([
    ['mailto:a@example.com', 'Only http and https addresses can be shown here.'],
    ['javascript:alert(1)', 'Only http and https addresses can be shown here.'],
    ['file:///etc/passwd', 'Only http and https addresses can be shown here.'],
    ['http://exa mple.com', '"http://exa mple.com" is not a web address.'],
  ])('%s is refused with its reason', (typed, error) => {
    expect(buildWebAddress(typed, own)).toEqual({ ok: false, error });
  });

  it('leaves blank input alone', () => {
    expect(buildWebAddress('   ', own)).toBeNull();
  });
});
