import { describe, expect, it } from 'vitest';
import { applySettingChange, commitNumber, resolveSettings, settingsFor, settingsToOptions, sourceLabel, type SettingsNode } from './settings';

const nodes: Record<string, SettingsNode> = {
  col: { id: 'col', name: 'API', type: 'folder', parentId: null, settings: { http: { verifySsl: true, maxRedirects: 3 } } },
  f: { id: 'f', name: 'Users', type: 'folder', parentId: 'col', settings: { http: { verifySsl: false } } },
  r: { id: 'r', name: 'Get', type: 'request', parentId: 'f' },
};
const getNode = (id: string) => nodes[id];

describe('request settings inheritance', () => {
  it('takes the nearest level for each key', () => {
    const eff = resolveSettings('http', {
      ownValues: { httpVersion: 'http2' },
      startNodeId: 'r',
      getNode,
      workspace: { name: 'WS', settings: { http: { timeoutMs: 5000, maxRedirects: 50 } } },
    });
    expect(eff.values).toMatchObject({ httpVersion: 'http2', verifySsl: false, maxRedirects: 3, timeoutMs: 5000, followRedirects: true });
    expect(sourceLabel(eff.sources.httpVersion)).toBe('This request');
    expect(sourceLabel(eff.sources.verifySsl)).toBe('Folder "Users"');
    expect(sourceLabel(eff.sources.maxRedirects)).toBe('Collection "API"');
    expect(sourceLabel(eff.sources.timeoutMs)).toBe('Workspace "WS"');
    expect(sourceLabel(eff.sources.followRedirects)).toBe('Default');
  });
  it('keeps kinds apart: grpc has no encodeUrl and ignores http workspace values', () => {
    const eff = resolveSettings('grpc', { getNode, workspace: { name: '', settings: { http: { timeoutMs: 5000 } } } });
    expect(eff.values.timeoutMs).toBe(0);
    expect('encodeUrl' in eff.values).toBe(false);
    expect(settingsFor('code')).toEqual([]);
  });
});

describe('settings as client options', () => {
  it.each([
    [{}, { verifySsl: true }],
    [{ verifySsl: 'no', timeoutMs: 0 }, { verifySsl: true }],
    [{ timeoutMs: 1.9, maxRedirects: 2.7, httpVersion: 'auto' }, { verifySsl: true, timeoutMs: 1, maxRedirects: 2, httpVersion: 'auto' }],
    [{ followRedirects: false, disableCookieJar: true, tlsDisabledProtocols: ['TLSv1.2'] }, { verifySsl: true, followRedirects: false, disableCookieJar: true, tlsDisabledProtocols: ['TLSv1.2'] }],
    [{ tlsDisabledProtocols: [], maxRedirects: -1, encodeUrl: false }, { verifySsl: true }],
  ])('%j', (values, options) => expect(settingsToOptions(values)).toEqual(options));
});

describe('editing a setting', () => {
  const maxRedirects = settingsFor('http').find((f) => f.key === 'maxRedirects')!;
  it.each([
    ['150', 100],
    ['2.6', 3],
    ['-1', 0],
    ['', null],
    ['abc', null],
  ])('number entry %j commits %j', (text, n) => expect(commitNumber(text, maxRedirects)).toBe(n));
  it('stores nothing for the inherited value and drops the object when empty', () => {
    expect(applySettingChange(undefined, 'maxRedirects', 10, 10)).toBeUndefined();
    expect(applySettingChange({ maxRedirects: 4 }, 'maxRedirects', 10, 10)).toBeUndefined();
    expect(applySettingChange(undefined, 'tlsDisabledProtocols', ['b', 'a'], ['a', 'b'])).toBeUndefined();
    expect(applySettingChange({ a: 1 }, 'maxRedirects', 4, 10)).toEqual({ a: 1, maxRedirects: 4 });
  });
  it('refuses disabling both TLS versions', () => {
    const tls = settingsFor('http').find((f) => f.key === 'tlsDisabledProtocols')!;
    expect(tls.validate!(['TLSv1.3', 'TLSv1.2'])).toBe('At least one TLS version must stay enabled.');
    expect(tls.validate!(['TLSv1.3'])).toBeUndefined();
  });
});
