import { setCollectionVariable } from '@/features/collections';
import { collectionRootOf, setEnvironmentVariable } from '@/features/environments';
import type { ScriptContext } from '@/features/scripts';
import { useAppAuthStore } from '@/features/accounts';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { mcpToolsApi } from '../api';

// What the scripts of a headless run may reach: the run's variables (with
// what the scripts set during the run over them), the environment and the
// collection variables, which are written to storage in the background, and
// requests of their own. The run waits for the writes before it answers.

type Log = (level: string, ...values: unknown[]) => void;

export type RunContext = ScriptContext & { flush(): Promise<void> };

const asText = (v: unknown) => (v === null || v === undefined ? '' : String(v));

export function runScriptContext(collectionNodeId: string | null, baseVars: Record<string, string>, environmentId: string | undefined, log: Log): RunContext {
  const overlay: Record<string, string> = {};
  const removed = new Set<string>();
  const pending: Promise<unknown>[] = [];
  const envs = useEnvironmentStore.getState();
  const env = envs.environments.find((e) => e.id === (environmentId ?? envs.activeEnvironmentId));
  const root = collectionRootOf(collectionNodeId);
  const read = (n: string) => (n in overlay ? overlay[n] : removed.has(n) ? undefined : baseVars[n]);
  const later = (p: Promise<unknown>, failure: string) =>
    pending.push(p.catch((err) => log('error', failure, err instanceof Error ? err.message : String(err))));
  return {
    variables: { get: read, has: (n) => read(n) !== undefined, toObject: () => ({ ...baseVars, ...overlay }) },
    environment: {
      id: env?.id ?? '',
      name: env?.name ?? '',
      get: read,
      has: (n) => read(n) !== undefined,
      toObject: () => Object.fromEntries(Object.values(env?.variables ?? {}).map((v) => [v.key, read(v.key) ?? v.value])),
      set: (n, v) => {
        if (!env) return log('warn', `brevane.environment.set('${n}', …) skipped: no environment is active/known.`);
        overlay[n] = asText(v);
        removed.delete(n);
        later(setEnvironmentVariable(env.id, n, overlay[n]), `Failed to persist environment variable '${n}':`);
      },
      unset: (n) => {
        if (!env) return log('warn', `brevane.environment.unset('${n}') skipped: no environment is active/known.`);
        delete overlay[n];
        removed.add(n);
        later(setEnvironmentVariable(env.id, n, ''), `Failed to persist environment variable unset '${n}':`);
      },
    },
    collectionVariables: {
      get: (n) => root?.variables?.find((v) => (v.key ?? '').trim() === n && v.enabled !== false)?.value,
      has: (n) => !!root?.variables?.some((v) => (v.key ?? '').trim() === n && v.enabled !== false),
      set: (n, v) => {
        if (!root) return log('warn', `brevane.collectionVariables.set('${n}', …) skipped: no collection root resolved for this node.`);
        later(setCollectionVariable(root.id, n, asText(v)), `Failed to persist collection variable '${n}':`);
      },
    },
    sendRequest: async (request) => {
      const r = (typeof request === 'string' ? { url: request } : (request ?? {})) as { url?: string; method?: string; headers?: Record<string, string>; body?: string };
      return mcpToolsApi.httpRequest({
        method: r.method ?? 'GET',
        url: String(r.url ?? ''),
        headers: r.headers ?? {},
        body: r.body ?? null,
        options: { verify_ssl: true, request_id: crypto.randomUUID(), accountId: useAppAuthStore.getState().activeAccountId ?? null, timeout_ms: 60_000 },
      });
    },
    flush: async () => {
      while (pending.length) await Promise.all(pending.splice(0));
    },
  };
}
