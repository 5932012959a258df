import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildCurlImportTree, parseCurlCommand, parseCurlText, tokenizeCurl } from './curl';

const one = (line: string) => {
  const cmd = parseCurlCommand(line);
  if (!cmd) throw new Error(`not a command: ${line}`);
  return cmd;
};

describe('curl options', () => {
  // Each row: command, then the fields of the request that must come out.
  const table: [string, Record<string, unknown>][] = [
    ['curl http://h/a -d a=1', { method: 'POST', body: 'a=1', headers: { 'Content-Type': 'application/x-www-form-urlencoded' } }],
    ['curl -X PUT http://h/a -d a=1', { method: 'PUT', body: 'a=1' }],
    ['curl -d a=1 http://h/a -X PUT', { method: 'PUT' }],
    // An explicit GET stays GET: curl sends the data with it.
    ['curl -X GET http://h/a -d a=1', { method: 'GET', body: 'a=1' }],
    ['curl -XDELETE http://h/a', { method: 'DELETE' }],
    // -x is the proxy (its value is not the URL), -X the method.
    ['curl -x http://proxy:3128 http://h/a', { method: 'GET', url: 'http://h/a' }],
    // -H is a header; -h is help, which takes no value.
    ['curl -H "X-A: 1" http://h/a', { headers: { 'X-A': '1' } }],
    ['curl -h http://h/a', { headers: {}, url: 'http://h/a' }],
    // -d is data; -D names a file to dump headers into.
    ['curl -D out.txt http://h/a', { method: 'GET', body: '' }],
    ['curl http://h/a -d a=1 -d b=2 --data-raw c=@3', { body: 'a=1&b=2&c=@3' }],
    ['curl http://h/a --data-urlencode "q=a b&c" --data-urlencode =x/y', { body: 'q=a%20b%26c&x%2Fy' }],
    ['curl -u admin:pa:ss http://h/a', { auth: { authType: 'basic', basicUsername: 'admin', basicPassword: 'pa:ss' } }],
    ['curl --user solo http://h/a', { auth: { authType: 'basic', basicUsername: 'solo', basicPassword: '' } }],
    ['curl -H "Url: http://x:1/y" http://h/a', { headers: { Url: 'http://x:1/y' }, url: 'http://h/a' }],
    ['curl -b "a=1; b=2" -b c=3 http://h/a', { headers: { Cookie: 'a=1; b=2; c=3' } }],
    ['curl -A agent/1 -e http://ref/ http://h/a', { headers: { 'User-Agent': 'agent/1', Referer: 'http://ref/' }, url: 'http://h/a' }],
    ['curl -sSLk --compressed http://h/a', { settings: { followRedirects: true, verifySsl: false } }],
    ['curl -G http://h/a -d q=1 -d r=2', { method: 'GET', url: 'http://h/a?q=1&r=2', body: '' }],
    ['curl -I http://h/a', { method: 'HEAD' }],
    ['curl --json \'{"a":1}\' http://h/a', { method: 'POST', rawContentType: 'json', headers: { 'Content-Type': 'application/json', Accept: 'application/json' } }],
    ['curl -H "Content-Type: application/xml" -d "<a/>" http://h/a', { rawContentType: 'xml', bodyType: 'raw' }],
    ['curl --url http://h/a', { url: 'http://h/a' }],
    ['curl "{{base}}/a"', { url: '{{base}}/a' }],
    ['curl -H "X: \\"q\\"" http://h/a', { headers: { X: '"q"' } }],
    ['curl -d "{\\"k\\": 1}" http://h/a', { body: '{"k": 1}' }],
    // curl keeps the line feeds of data given on the command line.
    ["curl http://h/a -d $'a\\nb'", { body: 'a\nb' }],
  ];
  it.each(table)('%s', (line, fields) => {
    expect(one(line)).toMatchObject(fields);
  });

  it('reads -F fields as form parts and marks file parts', () => {
    const cmd = one('curl -F name=ann -F "avatar=@/home/ann/.ssh/id_rsa;type=image/png" --form-string "raw=@not-a-file" http://h/up');
    expect(cmd.method).toBe('POST');
    expect(cmd.bodyType).toBe('form-data');
    expect(cmd.bodyFormData).toEqual([
      { key: 'name', value: 'ann', enabled: true, type: 'text' },
      { key: 'avatar', value: '', enabled: true, type: 'file', filePath: '/home/ann/.ssh/id_rsa' },
      { key: 'raw', value: '@not-a-file', enabled: true, type: 'text' },
    ]);
    expect(cmd.warnings).toEqual(['form-data file field "avatar" references a machine-local path.']);
  });

  it('refuses lines that are no command and names long URLs short', () => {
    expect(parseCurlCommand('wget http://h/a')).toBeNull();
    expect(parseCurlCommand('curl')).toBeNull();
    expect(parseCurlCommand('curl example.com/a')).toBeNull();
    const url = `http://h/${'x'.repeat(51)}`;
    expect(url).toHaveLength(60);
    expect(one(`curl ${url}`).name).toBe(`GET ${url.slice(0, 48)}…`);
    expect(one('curl -Z --frobnicate http://h/a').warnings).toEqual([
      'option -Z is not supported and was ignored.',
      'option --frobnicate is not supported and was ignored.',
    ]);
  });

  it('tokenizes as a shell does, an open quotation running to the end', () => {
    expect(tokenizeCurl(`curl 'a b' "c \\"d\\"" e\\ f $'g\\'h'`)).toEqual(['curl', 'a b', 'c "d"', 'e f', "g'h"]);
    expect(tokenizeCurl(`curl 'http://h/a -H x`)).toEqual(['curl', 'http://h/a -H x']);
  });
});

describe('pasted curl text', () => {
  it('reads commands as browsers copy them, with continuations, blocks and "; curl"', () => {
    const text = readFileSync(join(import.meta.dirname, '..', 'fixtures', 'curl-commands.txt'), 'utf8');
    const cmds = parseCurlText(text.replace(/\n/g, '\r\n'));
    expect(cmds.map((c) => c.name)).toEqual([
      'GET http://localhost:3000/api/items?page=2',
      'POST http://localhost:3000/api/items',
      'PUT http://localhost:3000/api/items/7',
      'HEAD http://localhost:3000/health',
    ]);
    expect(cmds[0].headers).toEqual({
      accept: 'application/json, text/plain, */*',
      'accept-language': 'en-GB,en;q=0.9',
      Cookie: 'sid=abc123; theme=dark',
      'user-agent': 'Mozilla/5.0 (X11; Linux x86_64)',
    });
    expect(cmds[1]).toMatchObject({ body: '{"name":"it\'s new","tags":["a","b"]}', rawContentType: 'json' });
    expect(cmds[2]).toMatchObject({ body: 'a=1&b=2', auth: { authType: 'basic', basicUsername: 'admin', basicPassword: 'pa:ss' } });
  });

  it('keeps every command, a repeat too, and drops text without commands', () => {
    expect(parseCurlText('curl http://h/a\n\ncurl http://h/a -H "X: 1"').map((c) => c.headers)).toEqual([{}, { X: '1' }]);
    expect(parseCurlText('curl http://h/a\n\ncurl http://h/a')).toHaveLength(2);
    expect(parseCurlText('  \n ')).toEqual([]);
    expect(parseCurlText('hello there\n\nno commands')).toEqual([]);
  });

  it('makes each line that begins a command a request of its own, continuations and quoted line feeds staying in one', () => {
    // Each row: pasted text, then per request its URL, headers and body.
    const table: [string, [string, Record<string, string>, string][]][] = [
      ['curl http://h/a\ncurl http://h/b', [['http://h/a', {}, ''], ['http://h/b', {}, '']]],
      ['curl http://h/a \\\n  -H "X: 1"\n  curl http://h/b', [['http://h/a', { X: '1' }, ''], ['http://h/b', {}, '']]],
      ['curl http://h/a ^\n  -H "X: 1"', [['http://h/a', { X: '1' }, '']]],
      // As in a shell, a line that no backslash continues ends the command.
      ['curl http://h/a\n  -H "X: 1"', [['http://h/a', {}, '']]],
      ['curl http://h/a; curl http://h/b', [['http://h/a', {}, ''], ['http://h/b', {}, '']]],
      // Inside quotes, neither a line feed nor "; curl" ends the command.
      ['curl http://h/a -d "x\ncurl http://h/b"', [['http://h/a', {}, 'x\ncurl http://h/b']]],
      ["curl http://h/a --data-raw 'x; curl http://h/b'", [['http://h/a', {}, 'x; curl http://h/b']]],
      ["curl http://h/a -d $'it\\'s\ncurl http://h/b'", [['http://h/a', {}, "it's\ncurl http://h/b"]]],
      ['curl http://h/a -H "X: \\"q\\"\ncurl http://h/b"', [['http://h/a', { X: '"q"\ncurl http://h/b' }, '']]],
    ];
    for (const [text, want] of table) {
      const got = parseCurlText(text).map((c) => [c.url, c.headers, c.body]);
      expect(got, text).toEqual(want.map(([url, headers, body]) => [url, { ...headers, ...(body ? { 'Content-Type': 'application/x-www-form-urlencoded' } : {}) }, body]));
    }
  });

  it('ends a command where a shell does: comments, pipes, ";", "&&" and "||"; what follows that is not curl is left out, said so', () => {
    const U = 'https://api.example.com/items/7';
    // Each row: pasted text, then per request its method, URL, body and warnings.
    const table: [string, [string, string, string, string[]][]][] = [
      [`curl ${U}\n# to remove it instead: -X DELETE`, [['GET', U, '', []]]],
      [`curl ${U} # -X DELETE -d gone=1`, [['GET', U, '', []]]],
      // "#" inside a word is no comment.
      [`curl ${U}#top -d a=b#c`, [['POST', `${U}#top`, 'a=b#c', []]]],
      [`curl -s ${U} | tr -d '\\r'`, [['GET', U, '', [`the shell command "tr -d '\\r'" after "|" is not curl and was left out.`]]]],
      [`curl ${U} | sed -e s/a/b/`, [['GET', U, '', ['the shell command "sed -e s/a/b/" after "|" is not curl and was left out.']]]],
      [`curl ${U}; echo -d done`, [['GET', U, '', ['the shell command "echo -d done" after ";" is not curl and was left out.']]]],
      [`curl ${U} || echo -X PUT`, [['GET', U, '', ['the shell command "echo -X PUT" after "||" is not curl and was left out.']]]],
      [`curl ${U} -d u=1 && curl https://api.example.com/b`, [['POST', U, 'u=1', []], ['GET', 'https://api.example.com/b', '', []]]],
      [`curl ${U}\n-X DELETE`, [['GET', U, '', ['the next line "-X DELETE" is not part of the curl command (no backslash continues it) and was left out.']]]],
      // Quoted or escaped, the same characters are text.
      [`curl ${U} -d 'a | b; c && d # e'`, [['POST', U, 'a | b; c && d # e', []]]],
      [`curl ${U} -d a\\;b\\|c -d \\#x`, [['POST', U, 'a;b|c&#x', []]]],
    ];
    for (const [text, want] of table) {
      const got = parseCurlText(text).map((c) => [c.method, c.url, c.body, c.warnings]);
      expect(got, text).toEqual(want);
    }
    // The import lists the left-out text under the request it follows.
    expect(buildCurlImportTree(parseCurlText(`curl ${U} | jq .`)).warnings).toEqual([
      `Request "GET ${U}": the shell command "jq ." after "|" is not curl and was left out.`,
    ]);
  });

  it('reads a block of consecutive commands as separate requests, and lists what weakens security', () => {
    const text = readFileSync(join(import.meta.dirname, '..', 'fixtures', 'curl-one-block.txt'), 'utf8');
    const cmds = parseCurlText(text);
    expect(cmds.map((c) => c.name)).toEqual([
      'POST http://127.0.0.1:3000/upload',
      'POST http://127.0.0.1:3000/upload',
      'GET https://127.0.0.1:8443/health',
      'POST https://127.0.0.1:8443/items',
    ]);
    expect(cmds.slice(0, 2).map((c) => c.bodyFormData?.[0].filePath)).toEqual(['/home/ann/a.png', '/home/ann/b.png']);
    expect(cmds[2].settings).toEqual({ verifySsl: false });
    expect(cmds[3]).toMatchObject({
      headers: { Accept: 'application/json' },
      body: '{\n  "name": "pen",\n  "note": "one; curl -k http://127.0.0.1/ is text here"\n}',
      rawContentType: 'text',
    });
    expect(cmds[3].settings).toBeUndefined();

    const tree = buildCurlImportTree(cmds);
    expect(tree.security).toEqual([
      'Request "GET https://127.0.0.1:8443/health": -k turns certificate verification off: this request accepts any certificate, so a third party can read and change what it sends and receives.',
      'Request "POST https://127.0.0.1:8443/items": --proxy-insecure was not imported (the proxy\'s certificate is not checked); this request keeps the safe behaviour.',
    ]);
    // Said once, under security, not again among the warnings.
    expect(tree.warnings!.some((w) => w.includes('-k') || w.includes('--proxy-insecure'))).toBe(false);
    expect(buildCurlImportTree(parseCurlText('curl --insecure --location-trusted -u a:b http://h/a')).security).toEqual([
      'Request "GET http://h/a": --insecure turns certificate verification off: this request accepts any certificate, so a third party can read and change what it sends and receives.',
      'Request "GET http://h/a": --location-trusted was not imported (the user name and password go along to every host a redirect leads to); this request keeps the safe behaviour.',
    ]);
  });

  it('builds one collection holding the commands, their warnings labelled', () => {
    const tree = buildCurlImportTree(parseCurlText('curl http://h/a\n\ncurl -Z http://h/b'));
    expect(tree.nodes.map((n) => [n.name, n.type, n.parentId === tree.nodes[0].id, n.sortOrder])).toEqual([
      ['Imported (cURL)', 'folder', false, 0],
      ['GET http://h/a', 'request', true, 0],
      ['GET http://h/b', 'request', true, 1],
    ]);
    expect(tree.requests.map((r) => r.id)).toEqual([tree.nodes[1].id, tree.nodes[2].id]);
    expect(tree.warnings).toEqual(['Request "GET http://h/b": option -Z is not supported and was ignored.']);
  });
});
