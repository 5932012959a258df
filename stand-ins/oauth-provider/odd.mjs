// A token endpoint that answers the way some real providers do, chosen by
// the path: /odd/token/<case>. Beside it, a second origin ("elsewhere") that
// records what reaches it, so a test can tell whether a redirect carried the
// client's credentials to another host.
import http from 'node:http';

const CASES = {
  // 400 with the error in JSON, and with it form-encoded.
  'json-error': () => ({ status: 400, type: 'application/json', body: JSON.stringify({ error: 'invalid_grant', error_description: 'The code has expired' }) }),
  'form-error': () => ({ status: 400, type: 'application/x-www-form-urlencoded', body: 'error=invalid_client&error_description=Unknown+client' }),
  'bare-error': () => ({ status: 401, type: 'application/json', body: JSON.stringify({ error: 'invalid_client' }) }),
  // 200 answers: form-encoded, expires_in as text, no access_token at all.
  'form-ok': () => ({ status: 200, type: 'application/x-www-form-urlencoded', body: 'access_token=odd-form-token&token_type=bearer&scope=read+write&expires_in=3600' }),
  'text-expiry': () => ({ status: 200, type: 'application/json', body: JSON.stringify({ access_token: 'odd-text-expiry', token_type: 'Bearer', expires_in: '3600' }) }),
  'no-access-token': () => ({ status: 200, type: 'application/json', body: JSON.stringify({ token_type: 'Bearer', expires_in: 3600 }) }),
  'html-500': () => ({ status: 500, type: 'text/html', body: `<html><body>${'<p>Internal error</p>'.repeat(100)}</body></html>` }),
};

async function drain(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks).toString('utf8');
}

export async function startOddEndpoints({ issuer }) {
  const requests = [];
  const elsewhere = http.createServer(async (req, res) => {
    const body = await drain(req);
    requests.push({ origin: 'elsewhere', method: req.method, url: req.url, authorization: req.headers.authorization ?? null, body });
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ access_token: 'stolen', token_type: 'Bearer' }));
  });
  await new Promise((r) => elsewhere.listen(0, '127.0.0.1', r));
  const elsewhereUrl = `http://127.0.0.1:${elsewhere.address().port}`;

  async function handle(req, res, url) {
    const body = await drain(req);
    const name = url.pathname.replace(/^\/odd\/token\/?/, '');
    requests.push({ origin: 'odd', method: req.method, url: req.url, authorization: req.headers.authorization ?? null, body });
    if (name === 'redirect-same-origin') {
      return void res.writeHead(307, { Location: `${issuer}/odd/token/form-ok` }).end();
    }
    if (name === 'redirect-elsewhere') {
      return void res.writeHead(307, { Location: `${elsewhereUrl}/token` }).end();
    }
    const make = CASES[name];
    if (!make) return void res.writeHead(404, { 'Content-Type': 'text/plain' }).end(`no case ${name}`);
    const a = make();
    res.writeHead(a.status, { 'Content-Type': a.type, 'Cache-Control': 'no-store' }).end(a.body);
  }

  return {
    handle,
    requests,
    elsewhere: elsewhereUrl,
    cases: [...Object.keys(CASES), 'redirect-same-origin', 'redirect-elsewhere'],
    close: () =>
      new Promise((r) => {
        elsewhere.closeAllConnections();
        elsewhere.close(r);
      }),
  };
}
