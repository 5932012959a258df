import { describe, expect, it } from 'vitest';
import { methodLabel, parseProto } from './proto';
import { detectBodyFormat, moveLegacySettings, normalizeSavedMessages } from './connectionEditors';
import { filterWsMessages, oneLine } from './messageLog';
import type { WsMessage } from '../useResponseStore';

describe('reading a .proto text', () => {
  const shop = `syntax = "proto3";
package shop;
service Orders {
  // rpc Old (A) returns (B);
  rpc Get (GetReq) returns (Order) { option (google.api.http) = { get: "/v1/orders" }; }
  rpc Watch(WatchReq) returns (stream shop.Order);
  rpc Upload ( stream Chunk ) returns ( Summary );
  rpc Chat (stream Msg) returns (stream Msg) {}
}
service Admin { rpc Ping (Empty) returns (Empty); }`;

  it('names services with their package and reads every method, option blocks and comments included', () => {
    const services = parseProto(shop);
    expect(services.map((s) => s.name)).toEqual(['shop.Orders', 'shop.Admin']);
    expect(services[0].methods.map(methodLabel)).toEqual(['Old', 'Get', 'Watch (server stream)', 'Upload (client stream)', 'Chat (bidi stream)']);
    expect(services[0].methods[2]).toEqual({ name: 'Watch', inputType: 'WatchReq', outputType: 'shop.Order', clientStreaming: false, serverStreaming: true });
  });

  it.each([
    ['', []],
    ['message A { string a = 1; }', []],
    ['service S {}', [{ name: 'S', methods: [] }]],
  ])('%j', (text, want) => expect(parseProto(text)).toEqual(want));
});

describe('the WebSocket message editor', () => {
  it.each([
    ['   ', null],
    ['{"a":1}', 'json'],
    ['[1,', 'text'],
    ['<!DOCTYPE html><html></html>', 'html'],
    ['<note><to>x</to></note>', 'xml'],
    ['hello', 'text'],
  ])('takes %j for %s', (body, want) => expect(detectBodyFormat(body)).toBe(want));

  it('gives missing and repeated saved-message ids new ones, and leaves a sound list alone', () => {
    const fixed = normalizeSavedMessages([{ id: 'a', name: 'A', content: '1' }, { id: 'a', name: 'B', content: '2' }, { name: 'C', content: '3' }])!;
    expect(fixed[0].id).toBe('a');
    expect(new Set(fixed.map((m) => m.id)).size).toBe(3);
    expect(fixed[1].id).toMatch(/^sm_/);
    expect(normalizeSavedMessages([{ id: 'a', name: 'A', content: '' }])).toBeNull();
  });

  it.each([
    ['websocket', { wsReconnectInterval: 5000, other: 1 }, { reconnectIntervalMs: 2000 }, { other: 1 }, { reconnectIntervalMs: 2000 }],
    ['websocket', { wsAutoReconnect: true, wsMessageType: '' }, undefined, {}, { autoReconnect: true }],
    ['mqtt', { mqttClientId: 'me' }, undefined, {}, { clientId: 'me' }],
    ['mqtt', { mqttClientId: '' }, undefined, {}, undefined],
  ])('moves the legacy settings of a %s tab', (kind, meta, settings, wantMeta, wantSettings) => {
    expect(moveLegacySettings(kind, meta, settings)).toEqual({ meta: wantMeta, settings: wantSettings });
  });
  it('has nothing to move for a tab without legacy keys', () => expect(moveLegacySettings('websocket', { a: 1 }, undefined)).toBeNull());
});

describe('the WebSocket log', () => {
  const msg = (id: string, dir: 'in' | 'out', data: string): WsMessage => ({ id, dir, data, ts: 0, format: 'text' });
  const list = [msg('1', 'out', 'get id 4'), msg('2', 'in', '{"ID": 4}'), msg('3', 'in', 'bye')];
  it.each([
    ['all', '', ['3', '2', '1']],
    ['in', '', ['3', '2']],
    ['out', '', ['1']],
    ['all', ' ID ', ['2', '1']],
    ['in', 'id', ['2']],
  ] as const)('%s with %j', (dir, search, ids) => expect(filterWsMessages(list, dir, search).map((m) => m.id)).toEqual(ids));
  it('shows data on one line', () => {
    expect(oneLine(' a\n\t b  ')).toBe('a b');
    expect(oneLine('  ')).toBe('—');
  });
});
