import { resolveRequest, type FormDataPart } from '@/services/send';
import { writeText } from '@/platform/clipboard';
import { cookieService } from '@/features/cookies';
import { useConsoleLogStore } from '@/stores/useConsoleLogStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import type { RequestTab } from '@/stores/requestTabs/model';
import { activeAccountId, requestSources } from './sendService';

// "Copy as cURL" and the fetch snippet of a resolved request.

const EXAMPLE_URL = 'https://api.example.com/';
const q = (s: string) => s.replace(/'/g, "'\\''");

export function buildCurlCommand(r: { method: string; url: string; headers?: Record<string, string>; body?: string; formData?: FormDataPart[] }): string {
  const lines = [`curl -X ${r.method.toUpperCase()} '${q(r.url || EXAMPLE_URL)}'`];
  for (const [k, v] of Object.entries(r.headers ?? {})) if (k && v) lines.push(`  -H '${k}: ${q(v)}'`);
  if (r.formData && r.formData.length) {
    for (const p of r.formData) {
      if (!p.key) continue;
      const v = p.type === 'file' ? `@${p.filePath ?? ''}` : (p.value ?? '');
      lines.push(`  -F '${q(p.key)}=${q(v)}'`);
    }
  } else if (r.body) lines.push(`  --data-raw '${q(r.body)}'`);
  return lines.join(' \\\n');
}

export function buildFetchSnippet(r: { method: string; url: string; headers?: Record<string, string>; body?: string }): string {
  const method = r.method.toUpperCase();
  const lines = [`fetch('${(r.url || EXAMPLE_URL).replace(/'/g, "\\'")}', {`, `  method: '${method}',`];
  if (r.headers && Object.keys(r.headers).length) lines.push(`  headers: ${JSON.stringify(r.headers)},`);
  if (r.body && method !== 'GET' && method !== 'HEAD') lines.push(`  body: ${JSON.stringify(r.body)},`);
  lines.push('})', '  .then(res => res.json())', '  .then(data => console.log(data))', '  .catch(err => console.error(err));');
  return lines.join('\n');
}

export async function copyAsCurl(tab: RequestTab): Promise<void> {
  const resolved = await resolveRequest({
    tab,
    baseVars: requestSources().variablesFor(tab),
    activeWorkspaceId: useWorkspaceStore.getState().activeWorkspaceId,
    getNode: requestSources().getNode,
    onScriptLog: (level, ...values) => useConsoleLogStore.getState().push(level, ...values),
  });
  const headers = { ...resolved.headers };
  if (!Object.keys(headers).some((k) => k.toLowerCase() === 'cookie')) {
    try {
      const cookie = await cookieService.cookieHeaderForUrl(resolved.url, activeAccountId());
      if (cookie) headers.Cookie = cookie;
    } catch {
      // copied without cookies
    }
  }
  await writeText(buildCurlCommand({ ...resolved, headers }));
}

/** The host the cookie dialog opens on: the URL's host name with variables resolved. */
export function requestHostFor(tab: RequestTab): string | null {
  if (!tab.url.trim()) return null;
  const { substitute } = { substitute: (s: string) => s.replace(/\{\{([^{}]+)\}\}/g, (w, n: string) => requestSources().variablesFor(tab)[n.trim()] ?? w) };
  const url = substitute(tab.url.trim());
  try {
    return new URL(/^http/i.test(url) ? url : `https://${url}`).hostname || null;
  } catch {
    return null;
  }
}
