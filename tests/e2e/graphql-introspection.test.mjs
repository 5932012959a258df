// Schema introspection of a GraphQL tab in the real program's browser shell,
// against a loopback GraphQL server that sends no cross-origin headers (as
// most servers do): the introspection goes out through the program's HTTP
// client with the tab's URL and headers, so the server answers and the
// schema shows; the server never sees a request from the page itself. A
// schema of megabytes leaves the tab's state small enough to be stored.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { BIN, CHROMIUM, missing, openWorkbench, shownPane, waitUntil } from './support.mjs';
import { startGraphql } from './peers.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);

describe('GraphQL introspection against a server without cross-origin headers', { skip: skip ?? false }, () => {
  let server;
  let session;
  let page;

  before(async () => {
    server = await startGraphql({ crossOrigin: false });
    session = await openWorkbench({ name: 'graphql-introspection' });
    page = session.page;
  });
  after(async () => {
    await session?.close();
    await server?.stop();
  });

  it('introspects through the program with the tab\'s headers and shows the schema', async () => {
    await page.getByRole('button', { name: 'New', exact: true }).click();
    await page.getByRole('menuitem', { name: 'GraphQL Request', exact: true }).click();
    await shownPane(page).getByLabel('URL', { exact: true }).fill(server.url);
    await page.getByRole('tablist', { name: 'GraphQL editor' }).getByRole('tab', { name: 'Headers', exact: true }).click();
    const headers = page.getByRole('table', { name: 'HEADERS' });
    // Typing into the empty last row adds a new one below it: the row is held by its place.
    const row = (await headers.getByLabel('HEADERS key').count()) - 1;
    await headers.getByLabel('HEADERS key').nth(row).fill('X-Team');
    await headers.getByLabel('HEADERS value').nth(row).fill('blue');
    await page.getByRole('tablist', { name: 'GraphQL editor' }).getByRole('tab', { name: 'Query', exact: true }).click();

    await page.getByRole('button', { name: 'Introspect schema' }).click();
    const schema = await waitUntil(
      'the schema',
      async () => {
        // The editor draws spaces as no-break spaces.
        const text = (await shownPane(page).getByTestId('graphql-schema').innerText().catch(() => '')).replace(/\u00a0/g, ' ');
        return text.includes('"__schema"') || text.includes('Introspection failed') ? text : null;
      },
      15000,
    );
    assert.doesNotMatch(schema, /Introspection failed/);
    assert.match(schema, /"queryType"/);

    const sent = server.received.at(-1);
    assert.match(sent.body.query, /__schema/);
    assert.equal(sent.headers['x-team'], 'blue');
    assert.equal(sent.headers.origin, undefined, 'the page posted it itself');
    assert.equal(server.received.length, 1);
    assert.deepEqual(page.errors, []);
  });

  it('keeps what is typed after a schema of megabytes has come', async () => {
    // A public API's schema, as big as the large ones are: some thousand types with their fields.
    const types = Array.from({ length: 4000 }, (_, i) => ({
      kind: 'OBJECT',
      name: `Type${i}`,
      description: `The ${i}th kind of thing this service keeps.`,
      fields: Array.from({ length: 8 }, (_, f) => ({ name: `field${f}`, args: [], type: { kind: 'SCALAR', name: 'String', ofType: null }, isDeprecated: false })),
    }));
    const answer = JSON.stringify({ data: { __schema: { queryType: { name: 'Query' }, types } } });
    const big = createServer((req, res) => {
      req.resume();
      req.on('end', () => res.writeHead(200, { 'Content-Type': 'application/json' }).end(answer));
    });
    await new Promise((r) => big.listen(0, '127.0.0.1', r));
    try {
      await shownPane(page).getByLabel('URL', { exact: true }).fill(`http://127.0.0.1:${big.address().port}/graphql`);
      await page.getByRole('button', { name: 'Introspect schema' }).click();
      await waitUntil('the big schema', async () => (await shownPane(page).getByTestId('graphql-schema').innerText().catch(() => '')).includes('Type0'), 30000);
      await page.getByRole('textbox', { name: 'GraphQL query' }).focus();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('# typed after the schema');
      // What a restart gets back: the tabs as stored.
      const stored = () => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('brevane-request-tabs_')).map((k) => localStorage.getItem(k)).join(''));
      await waitUntil('the typed text to be stored', async () => (await stored()).includes('# typed after the schema'), 20000);
      assert.ok(!(await stored()).includes('Type0'), 'the schema itself is not stored');
      assert.deepEqual(page.errors, []);
    } finally {
      big.close();
    }
  });
});
