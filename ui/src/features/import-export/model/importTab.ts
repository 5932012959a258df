import { newKeyValueRow, type KeyValueRow } from '@/components/keyValue/rows';
import { buildTab, type RequestTab } from '@/stores/requestTabs/model';
import { freezeRequest } from '@/features/history';
import { paramsFromUrl } from '@/features/requests';
import type { ImportExample, ImportRequest, ImportRow } from './types';

// An imported request record as an editor tab (what the item is then built
// from), and a response example as the snapshot it becomes.

const row = (r: ImportRow & { type?: 'text' | 'file'; filePath?: string }): KeyValueRow =>
  newKeyValueRow({
    key: r.key,
    value: r.value ?? '',
    enabled: r.enabled !== false,
    ...(r.description ? { description: r.description } : {}),
    ...(r.type ? { type: r.type } : {}),
    ...(r.filePath ? { filePath: r.filePath } : {}),
  });

const filled = (rows: KeyValueRow[]) => rows.filter((r) => r.key !== '' || r.value !== '');

export function importRequestToTab(rec: Omit<ImportRequest, 'id' | 'name'>, id: string, name: string): RequestTab {
  const fullUrl = rec.url ?? '';
  const q = fullUrl.indexOf('?');
  const url = q < 0 ? fullUrl : fullUrl.slice(0, q);
  const parsed = paramsFromUrl(fullUrl, []);
  const queryParams = rec.queryParamRows?.length ? rec.queryParamRows.map(row) : filled(parsed.queryParams);
  const values = rec.pathParamValues ?? {};
  const pathRows = rec.pathParamRows ?? [];
  const pathParams = filled(parsed.pathParams).map((p) => {
    const own = pathRows.find((r) => r.key === p.key);
    return own ? row({ ...own, value: values[p.key] ?? own.value }) : { ...p, value: values[p.key] ?? p.value };
  });
  for (const r of pathRows) if (!pathParams.some((p) => p.key === r.key)) pathParams.push(row(r));
  const headers = rec.headerRows?.length
    ? rec.headerRows.map(row)
    : Object.entries(rec.headers ?? {}).map(([key, value]) => newKeyValueRow({ key, value, enabled: true }));
  const bodyFormData = (rec.bodyFormData ?? []).map(row);
  const bodyUrlEncoded = (rec.bodyUrlEncoded ?? []).map(row);
  const body = rec.body ?? '';
  const auth = rec.auth ?? { authType: 'inherit' };
  const tab = buildTab({
    kind: 'http',
    protocol: 'http',
    name,
    method: (rec.method || 'GET').toUpperCase(),
    url,
    queryParams,
    pathParams,
    headers,
    bodyType: rec.bodyType || (body.trim() !== '' ? 'raw' : 'none'),
    rawContentType: rec.rawContentType || 'json',
    body,
    bodyFormData,
    bodyUrlEncoded,
    authType: auth.authType,
    authBearerToken: auth.bearerToken ?? '',
    authBasicUsername: auth.basicUsername ?? '',
    authBasicPassword: auth.basicPassword ?? '',
    authOAuth2ProfileId: null,
    preRequestScript: rec.preRequestScript ?? '',
    postResponseScript: rec.postResponseScript ?? '',
    ...(rec.settings ? { settings: rec.settings } : {}),
    headersShowDefault: false,
    requestTabIndex: 0,
    docsViewMode: 'preview',
    scriptsTabIndex: 0,
    wsRequestTabIndex: 0,
  });
  // The tab builder adds the editor's own rows (default headers, an empty row
  // to type into); an import stores the file's rows and nothing else, and the
  // editor adds its rows again when it shows the request.
  return { ...tab, id, headers, queryParams, pathParams, bodyFormData, bodyUrlEncoded };
}

const utf8Length = (s: string) => new TextEncoder().encode(s).length;

export function exampleToSnapshot(example: ImportExample, request: RequestTab) {
  const source = example.originalRequest ? importRequestToTab(example.originalRequest, request.id, request.name) : request;
  return {
    frozen: freezeRequest(source as unknown as Record<string, unknown>),
    response: {
      status: example.status,
      headers: example.headers,
      setCookieHeaders: example.setCookieHeaders ?? [],
      body: example.body,
      elapsedMs: example.responseTimeMs ?? 0,
      size: utf8Length(example.body),
    },
  };
}
