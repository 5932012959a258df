import type { TunnelRequestRecord } from './api';

/** A finished GET answered 200 with empty bodies, for the tests; `over` changes any field. */
export const requestRecord = (over: Partial<TunnelRequestRecord> = {}): TunnelRequestRecord => ({
  id: 1,
  replayId: null,
  replayed: false,
  startedAt: 0,
  durationMs: 10,
  method: 'GET',
  path: '/',
  query: '',
  clientIp: null,
  requestHeaders: {},
  requestBody: '',
  requestBodyTruncated: false,
  requestBodyBinary: false,
  bytesIn: 0,
  status: 200,
  responseHeaders: {},
  responseBody: '',
  responseBodyTruncated: false,
  responseBodyBinary: false,
  bytesOut: 0,
  error: null,
  ...over,
});
