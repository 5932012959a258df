import { httpRequest } from '@/platform/nativeHttp';
import type { HttpRequestOptions } from '@/platform/commands.gen';
import { newId } from '@/components/keyValue/rows';
import { setCollectionVariable, useCollectionStore } from '@/features/collections';
import { setEnvironmentVariable } from '@/features/environments';
import type { ScriptContext } from '@/features/scripts';
import type { LogFn } from '@/services/send/types';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';

// What scripts of one send reach besides the request: the variables it
// resolves with, writes into the environment in use and into the request's
// collection, and requests of their own. Values a script sets are read back
// at once (by the later scripts of the send too) and saved in the background;
// the send waits for the saves with `flush`.

export interface ScriptContextSource {
  /** The variables of the send, every scope merged. */
  variables: Record<string, string>;
  /** The environment the send resolves with; null when none is active. */
  environmentId: string | null;
  /** The request's node in the tree, whose root collection takes collection variables. */
  nodeId: string | null | undefined;
  accountId: string | null;
  log: LogFn;
}

export interface SendScriptContext extends ScriptContext {
  /** The send's client options (from its settings), which the scripts' own requests go out with. */
  useSendOptions(options: HttpRequestOptions): void;
  flush(): Promise<void>;
  /** How many writes the scripts made so far: a send resolves again when it grew. */
  writes(): number;
  /** Variables with the scripts' writes over them. */
  over(vars: Record<string, string>): Record<string, string>;
}

const asText = (v: unknown) => (v === null || v === undefined ? '' : String(v));

/** A request of a script, in the plain form or the form imported scripts use (header list, body modes). */
export function scriptRequestArgs(request: unknown): { method: string; url: string; headers?: Record<string, string>; body?: string } {
  if (typeof request === 'string') return { method: 'GET', url: request };
  const r = (request ?? {}) as Record<string, unknown>;
  const url = typeof r.url === 'object' && r.url !== null ? asText((r.url as { raw?: unknown }).raw) : asText(r.url);
  if (!url.trim()) throw new Error('sendRequest: the request has no URL');
  const headers: Record<string, string> = {};
  const given = r.headers ?? r.header;
  if (Array.isArray(given)) {
    for (const h of given as { key?: unknown; value?: unknown; disabled?: unknown }[]) if (h && h.key && h.disabled !== true) headers[asText(h.key)] = asText(h.value);
  } else if (given && typeof given === 'object') {
    for (const [k, v] of Object.entries(given as Record<string, unknown>)) headers[k] = asText(v);
  }
  let body: string | undefined;
  const b = r.body;
  if (typeof b === 'string') body = b;
  else if (b && typeof b === 'object') {
    const m = b as { mode?: string; raw?: unknown; urlencoded?: { key?: unknown; value?: unknown; disabled?: unknown }[] };
    if (m.mode === 'urlencoded' && Array.isArray(m.urlencoded)) {
      body = m.urlencoded
        .filter((p) => p && p.key && p.disabled !== true)
        .map((p) => `${encodeURIComponent(asText(p.key))}=${encodeURIComponent(asText(p.value))}`)
        .join('&');
      if (!Object.keys(headers).some((k) => k.toLowerCase() === 'content-type')) headers['Content-Type'] = 'application/x-www-form-urlencoded';
    } else if (m.mode === 'raw' || m.raw !== undefined) body = asText(m.raw);
    else body = JSON.stringify(b);
  }
  const out: { method: string; url: string; headers?: Record<string, string>; body?: string } = {
    method: asText(r.method || 'GET').toUpperCase(),
    url,
  };
  if (Object.keys(headers).length) out.headers = headers;
  if (body !== undefined) out.body = body;
  return out;
}

export function createScriptContext(src: ScriptContextSource): SendScriptContext {
  // What the scripts wrote, by scope; a name unset in the environment reads
  // as its collection value, or as absent.
  const envWrites: Record<string, string> = {};
  const colWrites: Record<string, string> = {};
  const envRemoved = new Set<string>();
  const pending = new Set<Promise<void>>();
  let writes = 0;
  let sendOptions: HttpRequestOptions = { verifySsl: true };
  const env = src.environmentId ? useEnvironmentStore.getState().environments.find((e) => e.id === src.environmentId) : undefined;
  const rootId = src.nodeId ? useCollectionStore.getState().getRootId(src.nodeId) : null;
  const root = rootId ? useCollectionStore.getState().getNode(rootId) : undefined;
  const envOwn: Record<string, string> = {};
  for (const [k, v] of Object.entries(env?.variables ?? {})) if (v.enabled !== false) envOwn[k] = v.value ?? '';
  const colOwn: Record<string, string> = {};
  for (const v of root?.variables ?? []) if (v.enabled !== false && (v.key ?? '').trim()) colOwn[(v.key ?? '').trim()] = v.value ?? '';

  const envValues = () => {
    const out = { ...envOwn, ...envWrites };
    for (const n of envRemoved) delete out[n];
    return out;
  };
  const colValues = () => ({ ...colOwn, ...colWrites });
  const over = (vars: Record<string, string>) => {
    const out: Record<string, string> = { ...vars };
    const e = envValues();
    const c = colValues();
    for (const [k, v] of Object.entries(colWrites)) if (!(k in e)) out[k] = v;
    for (const n of envRemoved) {
      if (n in c) out[n] = c[n];
      else delete out[n];
    }
    Object.assign(out, envWrites);
    return out;
  };
  const readerOf = (values: () => Record<string, string>) => ({
    get: (n: string) => values()[n],
    has: (n: string) => Object.prototype.hasOwnProperty.call(values(), n),
    toObject: values,
  });
  const save = (p: Promise<void>, failure: string) => {
    const tracked = p.catch((err) => src.log('error', failure, err instanceof Error ? err.message : String(err)));
    pending.add(tracked);
    void tracked.finally(() => pending.delete(tracked));
  };

  return {
    variables: readerOf(() => over(src.variables)),
    environment: {
      id: env?.id ?? '',
      name: env?.name ?? '',
      ...readerOf(envValues),
      set: (name, value) => {
        const n = asText(name);
        if (!env) {
          src.log('warn', `brevane.environment.set('${n}', …) skipped: no environment is active/known.`);
          return;
        }
        envWrites[n] = asText(value);
        envRemoved.delete(n);
        writes++;
        save(setEnvironmentVariable(env.id, n, asText(value)), `Failed to persist environment variable '${n}':`);
      },
      unset: (name) => {
        const n = asText(name);
        if (!env) {
          src.log('warn', `brevane.environment.unset('${n}') skipped: no environment is active/known.`);
          return;
        }
        delete envWrites[n];
        envRemoved.add(n);
        writes++;
        const known = useEnvironmentStore.getState().environments.find((e) => e.id === env.id)?.variables?.[n];
        if (known) save(setEnvironmentVariable(env.id, n, ''), `Failed to persist environment variable unset '${n}':`);
      },
    },
    collectionVariables: {
      ...readerOf(colValues),
      available: !!rootId,
      set: (name, value) => {
        const n = asText(name);
        if (!rootId) {
          src.log('warn', `brevane.collectionVariables.set('${n}', …) skipped: no collection root resolved for this node.`);
          return;
        }
        colWrites[n] = asText(value);
        writes++;
        save(setCollectionVariable(rootId, n, asText(value)), `Failed to persist collection variable '${n}':`);
      },
    },
    sendRequest: async (request) => {
      const args = scriptRequestArgs(request);
      const options: HttpRequestOptions = { timeoutMs: 60000, ...sendOptions, requestId: newId(), accountId: src.accountId };
      const answer = await httpRequest({ ...args, options });
      // A script reads the time under its own name.
      return { status: answer.status, headers: answer.headers, body: answer.body, elapsed_ms: answer.elapsedMs, size: answer.size };
    },
    useSendOptions: (options) => {
      sendOptions = { ...options };
    },
    flush: async () => {
      while (pending.size) await Promise.all([...pending]);
    },
    writes: () => writes,
    over,
  };
}
