// The page's WebSocket bridge in the real program: the page's calls and the
// events travel over it, it refuses what the HTTP bridge refuses (from a page
// of the program and from a page of another site), a call too long for one
// message goes over HTTP, and the page reconnects once the program restarts.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { spawn } from 'node:child_process';
import { chmod, copyFile, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, openWorkbench, pageInvoke, serveFolder, stopChild, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);

describe('the WebSocket bridge', { skip: skip ?? false }, () => {
  let wb;
  let secret;
  let origin;
  const sockets = [];

  before(async () => {
    wb = await openWorkbench({ name: 'bridge-socket' });
    const url = new URL(wb.url);
    secret = new URLSearchParams(url.hash.slice(1)).get('secret');
    origin = url.origin;
    wb.page.on('websocket', (ws) => {
      const seen = { url: ws.url(), sent: [], received: [], closed: false };
      ws.on('framesent', (f) => seen.sent.push(String(f.payload)));
      ws.on('framereceived', (f) => seen.received.push(String(f.payload)));
      ws.on('close', () => (seen.closed = true));
      sockets.push(seen);
    });
    // The socket the page opens at its start, watched from here on.
    await wb.page.reload();
    await wb.page.locator('[data-testid="app-ready"]').waitFor({ timeout: 20000 });
    await waitUntil('the page to open its socket', () => sockets.some((s) => s.url.endsWith('/bridge')), 10000);
  });
  let grabberCleanup = null;
  after(async () => {
    await grabberCleanup?.();
    await wb?.close();
  });

  /** Opens a socket from the page as given and answers how it went: "open", or the close code. */
  const tryOpen = (page, url, protocols) =>
    page.evaluate(
      ([u, p]) =>
        new Promise((resolve) => {
          const ws = new WebSocket(u, p);
          ws.onopen = () => {
            ws.close();
            resolve('open');
          };
          ws.onclose = (e) => resolve(`closed ${e.code}`);
        }),
      [url, protocols],
    );

  it('carries the page\'s calls, their answers and the events', async () => {
    const socket = sockets.find((s) => s.url.endsWith('/bridge') && !s.closed);
    const before = socket.sent.length;
    await wb.page.evaluate(() => {
      window.__seen = [];
      window.__BREVANE__.subscribe((m) => window.__seen.push(m));
    });
    assert.equal(await pageInvoke(wb.page, 'plugin:app|name'), 'Brevane');
    await pageInvoke(wb.page, 'plugin:event|emit', { event: 'e2e://socket', payload: { n: 1 } });
    await waitUntil('the event', () => wb.page.evaluate(() => window.__seen.some((m) => m.event === 'e2e://socket')), 10000);
    assert.ok(socket.sent.slice(before).some((m) => m.includes('"plugin:app|name"')), 'the call went over the socket');
    assert.ok(socket.received.some((m) => m.includes('e2e://socket')), 'the event came over the socket');
  });

  it('refuses a socket without the secret, with a wrong one, or too long a message', async () => {
    const ws = `${origin.replace('http', 'ws')}/bridge`;
    const wrong = (secret[0] === 'A' ? 'B' : 'A') + secret.slice(1);
    const cases = [
      { what: 'no secret', protocols: ['brevane-bridge'], want: /^closed/ },
      { what: 'wrong secret', protocols: ['brevane-bridge', `brevane-secret.${wrong}`], want: /^closed/ },
      { what: 'the page\'s own offer', protocols: ['brevane-bridge', `brevane-secret.${secret}`], want: /^open$/ },
    ];
    for (const c of cases) assert.match(await tryOpen(wb.page, ws, c.protocols), c.want, c.what);

    const oversized = await wb.page.evaluate(
      ([u, p]) =>
        new Promise((resolve) => {
          const s = new WebSocket(u, p);
          s.onopen = () => s.send(JSON.stringify({ id: 1, cmd: 'plugin:app|name', args: { x: 'a'.repeat(1100 * 1024) } }));
          let answered = false;
          s.onmessage = () => (answered = true);
          s.onclose = (e) => resolve({ code: e.code, answered });
        }),
      [ws, ['brevane-bridge', `brevane-secret.${secret}`]],
    );
    // Closed unanswered as too big (1009); the browser may see the close as
    // abnormal (1006) when the program ends the connection while the rest of
    // the message is still coming.
    assert.equal(oversized.answered, false);
    assert.ok([1006, 1009].includes(oversized.code), `closed with ${oversized.code}`);
    // The page's own call of that length goes over HTTP and is answered.
    const long = 'b'.repeat(1100 * 1024);
    await pageInvoke(wb.page, 'set_settings', { key: 'e2e_long', value: long });
    assert.equal((await pageInvoke(wb.page, 'get_settings', { key: 'e2e_long' })).length, long.length);
  });

  it('refuses a page of another site and another Host', async () => {
    const dir = await mkdtemp(join(tmpdir(), 'brevane-e2e-foreign-'));
    await writeFile(join(dir, 'index.html'), '<!doctype html><title>foreign</title>');
    const foreign = await serveFolder(dir);
    const page = await wb.context.newPage();
    try {
      await page.goto(foreign.url);
      const got = await tryOpen(page, `${origin.replace('http', 'ws')}/bridge`, ['brevane-bridge', `brevane-secret.${secret}`]);
      assert.match(got, /^closed/);
    } finally {
      await page.close();
      await foreign.close();
      await rm(dir, { recursive: true, force: true });
    }
    // A browser cannot name another Host for this address; a local client can.
    const status = await new Promise((resolve, reject) => {
      const req = request(`${origin}/bridge`, {
        headers: {
          Host: 'evil.example',
          Connection: 'Upgrade',
          Upgrade: 'websocket',
          'Sec-WebSocket-Version': '13',
          'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
          'Sec-WebSocket-Protocol': `brevane-bridge, brevane-secret.${secret}`,
        },
      });
      req.on('response', (res) => {
        res.resume();
        resolve(res.statusCode);
      });
      req.on('upgrade', (res, sock) => {
        sock.destroy();
        resolve(res.statusCode);
      });
      req.on('error', reject);
      req.end();
    });
    assert.equal(status, 403);
  });

  // Whoever answers where the page's socket cannot be opened has shown nothing:
  // the page's calls wait for the socket, none goes over HTTP. A tab switched
  // to HTTP sends its calls and reads its events there.
  it('sends nothing over HTTP while its socket cannot be opened; a tab switched to HTTP uses the calls and the event stream', async () => {
    const page = await wb.context.newPage();
    try {
      // Every socket of this page goes to a port where nothing listens.
      await page.addInitScript(() => {
        const Real = window.WebSocket;
        window.WebSocket = class extends Real {
          constructor(_url, protocols) {
            super('ws://127.0.0.1:9/', protocols);
          }
        };
      });
      const streams = [];
      const overHttp = [];
      page.on('request', (r) => {
        if (r.url().endsWith('/events')) streams.push(r.url());
        // The page's own calls are fetches (the context's seeding script writes its record by XHR).
        if (r.resourceType() !== 'xhr' && /^\/(ipc\/|events$|blob\/)/.test(new URL(r.url()).pathname)) overHttp.push(r.url());
      });
      const tries = [];
      page.on('websocket', (ws) => tries.push(ws.url()));
      await page.goto(wb.url);
      // The page tries its socket again a second later; its start-up calls wait meanwhile, unsent.
      await waitUntil('the page to try its socket again', () => tries.length >= 2, 10000);
      assert.deepEqual(overHttp, [], 'calls went over HTTP to a server that showed nothing');
      await page.evaluate(() => sessionStorage.setItem('brevane-bridge', 'http'));
      await page.reload();
      await page.locator('[data-testid="app-ready"]').waitFor({ timeout: 20000 });
      assert.equal(await pageInvoke(page, 'plugin:app|name'), 'Brevane');
      await page.evaluate(() => {
        window.__seen = [];
        window.__BREVANE__.subscribe((m) => window.__seen.push(m));
      });
      await waitUntil('the event stream', () => streams.length > 0, 10000);
      // The stream may take a moment to be read from; emit until the event lands.
      await waitUntil(
        'an event over the stream',
        async () => {
          await pageInvoke(page, 'plugin:event|emit', { event: 'e2e://over-http', payload: {} });
          return page.evaluate(() => window.__seen.some((m) => m.event === 'e2e://over-http'));
        },
        10000,
      );
    } finally {
      await page.close();
    }
  });

  // A new address pasted into the open tab differs only after "#" when it has
  // the same launch: the page takes its secret and starts over. A secret the
  // program does not know is refused as the program's own error, which names
  // no server; the right one brings the page back.
  it('takes a secret pasted into the address and starts over with it', async () => {
    const page = wb.page;
    const reload = () => page.waitForEvent('load', { timeout: 20000 });
    let loaded = reload();
    await page.evaluate(() => (location.hash = 'secret=' + 'W'.repeat(43)));
    await loaded;
    const refused = await page.evaluate(() => window.__BREVANE__.invoke('plugin:app|name').then(() => 'answered', (e) => `${e?.name}: ${e?.message}`));
    assert.match(refused, /^BridgeError: Brevane did not accept this page/);
    assert.doesNotMatch(refused, /401|Request error/);
    loaded = reload();
    await page.evaluate((s) => (location.hash = 'secret=' + s), secret);
    await loaded;
    await page.locator('[data-testid="app-ready"]').waitFor({ timeout: 20000 });
    assert.equal(await pageInvoke(page, 'plugin:app|name'), 'Brevane');
    assert.equal(await page.evaluate(() => location.hash), '', 'the secret left the address bar');
    // The page listens again as at the start of this file, for the restart below.
    await page.evaluate(() => {
      window.__seen = [];
      window.__BREVANE__.subscribe((m) => window.__seen.push(m));
    });
  });

  // Another user (uid 65534) tries to take the port all through the restart:
  // the listening socket goes over to the new program, so the port is never
  // free and it learns nothing. The secret goes over through a pipe: the new
  // program's environment does not hold it.
  it('reconnects after the program restarts and gets its events again; the port is never free meanwhile', async () => {
    const opened = sockets.filter((s) => s.url.endsWith('/bridge')).length;
    const { hostname, port } = new URL(wb.url);
    const heard = [];
    let grabber = null;
    if (process.getuid?.() === 0) {
      const place = await mkdtemp(join(tmpdir(), 'brevane-e2e-grab-'));
      await chmod(place, 0o755);
      await copyFile(join(import.meta.dirname, 'fixtures', 'port-grabber.mjs'), join(place, 'grabber.mjs'));
      await chmod(join(place, 'grabber.mjs'), 0o644);
      grabber = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, join(place, 'grabber.mjs'), port, hostname], {
        stdio: ['ignore', 'pipe', 'inherit'],
        cwd: place,
      });
      createInterface({ input: grabber.stdout }).on('line', (l) => heard.push(JSON.parse(l)));
      await waitUntil('the other user trying the port', () => heard.some((h) => h.trying || h.bound), 10000);
      grabberCleanup = async () => {
        await stopChild(grabber);
        await rm(place, { recursive: true, force: true });
      };
    }
    // The program replaces itself in its own process, and the new one says
    // where it runs on the same output once it listens again.
    let printed = '';
    const listening = new Promise((resolve) => {
      const read = (d) => {
        printed += d;
        if (!/Brevane is running at /.test(printed)) return;
        wb.program.child.stdout.off('data', read);
        resolve();
      };
      wb.program.child.stdout.on('data', read);
    });
    await wb.page.evaluate(() => {
      window.__seen = [];
      // The restart answers nothing: the program is replaced.
      void window.__BREVANE__.invoke('plugin:process|restart').catch(() => {});
    });
    await listening;
    // The restarted program keeps the page's origin, address and port both.
    assert.equal(new URL(/Brevane is running at (\S+)/.exec(printed)[1]).host, `${hostname}:${port}`);
    // The page tries again after longer and longer pauses, at most 10 s apart.
    await waitUntil(
      'a new socket to the restarted program',
      () => sockets.filter((s) => s.url.endsWith('/bridge')).length > opened && !sockets.at(-1).closed,
      30000,
    );
    // Calls answer again, over a new socket, and events reach the old subscriber. While
    // the socket is still opening a call goes over HTTP, so the test asks until one has gone
    // over a socket of the restarted program.
    const renewed = () => sockets.filter((s) => s.url.endsWith('/bridge')).slice(opened);
    const overSocket = () => renewed().some((s) => s.sent.some((m) => m.includes('"plugin:app|name"')));
    await waitUntil(
      'the restarted program to answer over the new socket',
      () => pageInvoke(wb.page, 'plugin:app|name').then((v) => v === 'Brevane' && overSocket(), () => false),
      30000,
    );
    await pageInvoke(wb.page, 'plugin:event|emit', { event: 'e2e://after-restart', payload: {} });
    await waitUntil('the event after the restart', () => wb.page.evaluate(() => window.__seen.some((m) => m.event === 'e2e://after-restart')), 10000);
    assert.ok(renewed().some((s) => s.received.some((m) => m.includes('e2e://after-restart'))));
    if (grabber) {
      await grabberCleanup();
      grabberCleanup = null;
      assert.deepEqual(heard.filter((h) => h.bound || h.request), [], 'the other user got the port');
    }
    // The page's sockets proved the secret without sending it.
    assert.ok(renewed().some((s) => s.sent.some((m) => m.includes('"auth"'))), 'the page answered the program\u2019s challenge');
    assert.ok(sockets.every((s) => s.sent.every((m) => !m.includes(secret))), 'the page sent its secret over a socket');
    const environ = await readFile(`/proc/${wb.program.child.pid}/environ`, 'latin1');
    assert.ok(!environ.includes(secret), 'the restarted program\u2019s environment holds the launch secret');
  });
});
