// The request kinds beyond plain HTTP in the real program's browser shell,
// each against a real peer on this machine: a WebSocket echo server, the
// mosquitto broker over its WebSocket listener, a GraphQL server and a
// gRPC-web server. Screenshots of each editor with its answer, in both
// themes, go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, fillEditor as fillCode, missing, openWorkbench, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';
import { MOSQUITTO, SHOP_PROTO, startGraphql, startGrpcWeb, startMosquitto, startWsEcho } from './peers.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? missing('mosquitto', MOSQUITTO);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

describe('connections, GraphQL and gRPC', { skip: skip ?? false }, () => {
  let session;
  let page;
  const peers = {};

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    peers.ws = await startWsEcho();
    peers.mqtt = await startMosquitto();
    peers.graphql = await startGraphql();
    peers.grpc = await startGrpcWeb();
    session = await openWorkbench({ name: 'connections' });
    page = session.page;
  });

  after(async () => {
    await session?.close();
    for (const p of Object.values(peers)) await p.stop().catch(() => {});
  });

  // Each editor in the theme it is not in yet, then back.
  const bothThemes = async (base) => {
    await themeShot(page, ARTIFACTS, base);
    await toggleTheme(page);
    await themeShot(page, ARTIFACTS, base);
  };
  const newTab = async (label) => {
    await page.getByRole('button', { name: 'New', exact: true }).click();
    await page.getByRole('menuitem', { name: label, exact: true }).click();
  };
  const subTab = (editor, name) => page.getByRole('tablist', { name: editor }).getByRole('tab', { name, exact: true });
  const fillEditor = (label, text) => fillCode(page, label, text, { exact: true });
  const url = () => shownPane(page).getByLabel('URL', { exact: true });

  it('talks to a WebSocket echo server: text, a binary answer, the log and disconnecting', async () => {
    await newTab('WebSocket');
    await url().fill(peers.ws.url);
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await waitUntil('connected', async () => (await shownPane(page).getByTestId('connection-status').textContent()) === 'connected', 10000);
    await subTab('WebSocket editor', 'Message').click();
    await fillEditor('Message', '{"hello":"brevane"}');
    await page.getByRole('button', { name: 'Message format' }).filter({ hasText: 'JSON' }).waitFor();
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await fillEditor('Message', 'bin');
    await page.keyboard.press('Control+Enter');
    const log = shownPane(page).getByTestId('ws-log');
    await waitUntil('four messages', async () => (await log.getByRole('listitem').count()) === 4, 10000);
    const rows = await log.getByRole('listitem').allInnerTexts();
    // Newest first: the binary answer decoded as text, then what was sent.
    assert.match(rows[0], /Received\s+{"kind":"binary","ok":true}/);
    assert.match(rows[1], /Sent\s+bin/);
    assert.match(rows[3], /Sent\s+{"hello":"brevane"}/);
    await log.getByRole('listitem').first().click();
    await log.getByText('"kind": "binary"').waitFor();
    await page.getByLabel('Search messages').fill('HELLO');
    await waitUntil('the search', async () => (await log.getByRole('listitem').count()) === 2, 5000);
    await bothThemes('connections-websocket');
    await page.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await waitUntil('disconnected', async () => (await shownPane(page).getByTestId('connection-status').textContent()) === 'disconnected', 10000);
  });

  it('subscribes and publishes through mosquitto', async () => {
    await newTab('MQTT');
    await url().fill(peers.mqtt.url);
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await waitUntil('connected', async () => (await shownPane(page).getByTestId('connection-status').textContent()) === 'connected', 15000);
    await subTab('MQTT editor', 'Subscribe').click();
    await page.getByLabel('Subscribe topic').fill('shop/#');
    await shownPane(page).getByTestId('request-panel').getByRole('button', { name: 'Subscribe', exact: true }).click();
    await page.getByRole('list', { name: 'Active subscriptions' }).getByText('shop/#').waitFor();
    await subTab('MQTT editor', 'Publish').click();
    await page.getByLabel('Publish topic').fill('shop/orders');
    await page.getByLabel('Payload').fill('{"id":7}');
    await shownPane(page).getByTestId('request-panel').getByRole('button', { name: 'Publish', exact: true }).click();
    const log = shownPane(page).getByTestId('mqtt-log');
    // subscribe, the publish going out, and the broker handing it back
    await waitUntil('the message from the broker', async () => (await log.getByRole('listitem').count()) === 3, 10000);
    const rows = await log.getByRole('listitem').allInnerTexts();
    assert.match(rows[0], /subscribe: shop\/#/);
    assert.match(rows[1], /shop\/orders[\s\S]*{"id":7}/);
    assert.match(rows[2], /shop\/orders[\s\S]*{"id":7}/);
    assert.equal(await log.getByLabel('Received').count(), 1);
    await bothThemes('connections-mqtt');
    await page.getByRole('button', { name: 'Disconnect', exact: true }).click();
    await waitUntil('disconnected', async () => (await shownPane(page).getByTestId('connection-status').textContent()) === 'disconnected', 10000);
  });

  it('introspects a GraphQL schema and runs a query with variables', async () => {
    await newTab('GraphQL Request');
    await url().fill(peers.graphql.url);
    await page.getByRole('button', { name: 'Introspect schema' }).click();
    await waitUntil('the schema', async () => (await shownPane(page).getByTestId('graphql-schema').innerText().catch(() => '')).includes('"__schema"'), 10000);
    await fillEditor('GraphQL query', 'query ($a: String) { books(author: $a) { id title } }');
    await subTab('GraphQL editor', 'Variables').click();
    await fillEditor('GraphQL variables', '{"a":"Austen"}');
    await subTab('GraphQL editor', 'Query').click();
    await shownPane(page).getByTestId('request-panel').getByRole('button', { name: 'Send', exact: true }).first().click();
    await waitUntil('the answer', async () => (await shownPane(page).getByTestId('response-status').textContent().catch(() => '')) === '200 OK', 15000);
    await waitUntil('the body', async () => (await shownPane(page).getByTestId('response-body').innerText()).replace(/\u00a0/g, ' ').includes('"title": "Emma"'), 10000);
    const sent = peers.graphql.received.at(-1);
    assert.deepEqual(sent.body.variables, { a: 'Austen' });
    assert.equal(sent.headers['content-type'], 'application/json');
    await bothThemes('connections-graphql');
  });

  it('invokes a gRPC method through gRPC-web, and shows a failed call', async () => {
    await newTab('gRPC Request');
    await url().fill(peers.grpc.url);
    await subTab('gRPC editor', 'Proto').click();
    await fillEditor('Proto definition', SHOP_PROTO);
    await subTab('gRPC editor', 'Service').click();
    await page.getByLabel('Service').filter({ hasText: 'shop.Orders' }).waitFor();
    await page.getByText('Input: GetReq').waitFor();
    await subTab('gRPC editor', 'Message').click();
    await fillEditor('gRPC message', '{"id":"7"}');
    await page.getByRole('button', { name: 'Invoke', exact: true }).click();
    await waitUntil('the answer', async () => (await shownPane(page).getByTestId('response-status').textContent().catch(() => '')) === '200 OK', 15000);
    await waitUntil('the message', async () => (await shownPane(page).getByTestId('response-body').innerText()).replace(/\u00a0/g, ' ').includes('"item": "teapot"'), 10000);
    await bothThemes('connections-grpc');

    await fillEditor('gRPC message', '{"id":"9"}');
    await page.getByRole('button', { name: 'Invoke', exact: true }).click();
    await waitUntil('the failure', async () => (await shownPane(page).getByTestId('response-body').innerText()).replace(/\u00a0/g, ' ').includes('order 9 not found'), 10000);
    await shownPane(page).getByTestId('response-panel').getByRole('tab', { name: 'Headers' }).click();
    assert.match(await shownPane(page).getByTestId('response-headers').innerText(), /grpc-status:\s*5/);
    assert.deepEqual(page.errors, []);
  });
});
