import { showNotification } from '@/stores/useNotificationStore';
import { failed, invalidArgs, messageOf } from '../host/errors';
import { requireSignedIn } from '../host/guards';
import type { ToolDefinition } from '../host/registry';
import { toolResult } from '../host/result';
import { verifiedTargetService, type CheckAnswer, type VerifiedTargetRecord } from '../verifiedTargetService';
import { obj, str } from './schemas';

// Ownership proofs of load-test targets. Local and private hosts never need
// one, so they are answered before anything asks the team server.

const TIMEOUT = 30_000;
const EXEMPT_NOTE = 'Local/private hosts (localhost, loopback, RFC1918, ULA, link-local) never need verification.';

export function hostOfTarget(target: string): string {
  const raw = target.trim();
  let host = '';
  for (const candidate of [raw, `http://${raw}`]) {
    try {
      host = new URL(candidate).hostname;
      if (host) break;
    } catch {
      // the next form
    }
  }
  host = host.trim().toLowerCase().replace(/^\[|\]$/g, '').replace(/\.$/, '');
  if (!host) throw invalidArgs(`Could not determine a host from "${target}".`);
  return host;
}

export function isLocalOrPrivateHost(host: string): boolean {
  const h = host.toLowerCase().replace(/^\[|\]$/g, '');
  if (h === 'localhost' || h.endsWith('.localhost') || h === '::1' || h === '::') return true;
  const v4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(h);
  if (v4) {
    const [a, b] = [Number(v4[1]), Number(v4[2])];
    return a === 127 || a === 10 || a === 0 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254);
  }
  return /^f[cd][0-9a-f]{2}:/.test(h) || /^fe[89ab][0-9a-f]:/.test(h);
}

const exemptAnswer = (host: string) => ({ host, exempt: true, verified: true, status: 'exempt', note: EXEMPT_NOTE });

const recordView = (r: VerifiedTargetRecord) => ({
  id: r.id,
  host: r.host,
  kind: r.kind,
  verified: !!r.verifiedAt,
  method: r.method ?? null,
  verifiedAt: r.verifiedAt ?? null,
  lastCheckedAt: r.lastCheckedAt ?? null,
  lastError: r.lastError ?? null,
  createdAt: r.createdAt ?? null,
});

async function wrapped<T>(action: string, work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (err) {
    throw failed(`${action}: ${messageOf(err)}`);
  }
}

function instructionsView(host: string, c: CheckAnswer) {
  const dns = c.instructions?.dnsTxt ?? null;
  const file = c.instructions?.httpFile ?? null;
  const steps: string[] = [];
  if (dns) steps.push(`Add a DNS TXT record on ${dns.name} (or on _brvne.${dns.name}) with the value "${dns.value}".`);
  if (file) steps.push(`Or serve a file at ${file.url} whose content is exactly "${file.body}".`);
  steps.push(`Then call verify_target to re-check. Only one method is needed; verifying a parent domain also covers ${host}'s subdomains.`);
  return {
    ...(dns ? { dnsTxt: { name: dns.name, alternativeName: `_brvne.${dns.name}`, type: 'TXT', value: dns.value } } : {}),
    ...(file ? { httpFile: { url: file.url, body: file.body } } : {}),
    steps,
  };
}

function checkView(c: CheckAnswer) {
  if (c.exempt) return exemptAnswer(c.host);
  return {
    id: c.id ?? null,
    host: c.host,
    kind: c.kind,
    exempt: false,
    verified: !!c.verified,
    status: c.verified ? 'verified' : 'not_verified',
    ...(c.verifiedVia ? { verifiedVia: c.verifiedVia } : {}),
    ...(c.verified ? {} : { instructions: instructionsView(c.host, c) }),
  };
}

/** A verified record for the host itself, else the verified domain record nearest above it. */
export function verifiedMatch(host: string, records: VerifiedTargetRecord[]): VerifiedTargetRecord | undefined {
  const verified = records.filter((r) => r.verifiedAt);
  const exact = verified.find((r) => r.host.toLowerCase() === host);
  if (exact) return exact;
  return verified
    .filter((r) => r.kind === 'domain' && host.endsWith(`.${r.host.toLowerCase()}`))
    .sort((a, b) => b.host.length - a.host.length)[0];
}

const targetArg = str('Host, IP or URL, e.g. "api.example.com", "203.0.113.7" or "https://api.example.com/health".', { minLength: 1 });
const targetIdArg = str('Id of a verified-target record (from list_verified_targets or start_target_verification).');

async function runVerify(id: string, host: string | undefined) {
  const answer = await wrapped('Verification check failed', () => verifiedTargetService.verify(id));
  if (answer.verified) showNotification(`${host ? `AI verified ${host}` : 'AI verified target'}${answer.method ? ` via ${answer.method}` : ''}`, 'success');
  return {
    id,
    ...(host ? { host } : {}),
    verified: !!answer.verified,
    ...(answer.method ? { method: answer.method } : {}),
    ...(answer.error ? { error: answer.error } : {}),
    ...(answer.verified ? {} : { hint: 'Not verified yet. DNS changes can take minutes to propagate; confirm the record/file is published and retry.' }),
  };
}

export const verifiedTargetTools: ToolDefinition[] = [
  {
    name: 'list_verified_targets',
    description:
      "Lists the account's verified-target records (domains/IPs it has proven ownership of, plus pending ones), with verification method, timestamps and the last check error. Load tests against a non-local host require a verified record.",
    inputSchema: obj({}),
    readOnly: true,
    reachesOut: true,
    concurrency: 'shared',
    timeoutMs: TIMEOUT,
    handler: async () => {
      requireSignedIn();
      const list = await wrapped('Failed to list verified targets', () => verifiedTargetService.list());
      return toolResult({ targets: list.map(recordView) });
    },
  },
  {
    name: 'check_target_verification',
    description:
      'Reports whether a host/URL may be load-tested: exempt (local/private host), verified (directly or via a verified parent domain), pending (a record exists but isn\'t verified), or unknown. Read-only — does not create a record; use start_target_verification to get publishing instructions.',
    inputSchema: obj({ target: targetArg }, ['target']),
    readOnly: true,
    reachesOut: true,
    concurrency: 'shared',
    timeoutMs: TIMEOUT,
    handler: async (args) => {
      const host = hostOfTarget(String(args.target));
      if (isLocalOrPrivateHost(host)) return toolResult(exemptAnswer(host));
      requireSignedIn();
      const records = await wrapped('Failed to load verified targets', () => verifiedTargetService.list());
      const match = verifiedMatch(host, records);
      if (match)
        return toolResult({ host, exempt: false, verified: true, status: 'verified', ...(match.host.toLowerCase() !== host ? { verifiedVia: match.host } : {}), record: recordView(match) });
      const pending = records.find((r) => r.host.toLowerCase() === host);
      return toolResult({
        host,
        exempt: false,
        verified: false,
        status: pending ? 'pending' : 'unknown',
        ...(pending ? { record: recordView(pending) } : {}),
        next: pending
          ? 'Call start_target_verification to see the DNS TXT / well-known file to publish, then verify_target.'
          : 'Call start_target_verification to begin verifying this host.',
      });
    },
  },
  {
    name: 'start_target_verification',
    description:
      'Begins (or resumes) ownership verification for a host/URL and returns what the USER must publish — a DNS TXT record (domains) or a /.well-known/brvne-check.txt file (domains and IPs). You cannot publish these yourself; relay the instructions, then call verify_target. Returns early if the host is exempt or already verified.',
    inputSchema: obj({ target: targetArg }, ['target']),
    idempotent: true,
    timeoutMs: TIMEOUT,
    handler: async (args) => {
      const host = hostOfTarget(String(args.target));
      if (isLocalOrPrivateHost(host)) return toolResult(exemptAnswer(host));
      requireSignedIn();
      const c = await wrapped('Failed to start verification', () => verifiedTargetService.check(String(args.target).trim()));
      if (!c.exempt && !c.verified) showNotification(`AI started ownership verification for ${host}`);
      return toolResult(checkView(c));
    },
  },
  {
    name: 'verify_target',
    description:
      'Re-checks now whether the DNS TXT record or well-known file for a target has been published, and marks it verified on success. Pass `targetId`, or `target` (host/URL) to look it up. Server-side rate limited.',
    inputSchema: obj({ targetId: targetIdArg, target: { ...targetArg, description: `${targetArg.description} Used when targetId isn't given.` } }),
    idempotent: true,
    timeoutMs: TIMEOUT,
    handler: async (args) => {
      if (typeof args.targetId === 'string' && args.targetId) {
        requireSignedIn();
        const cached = [...verifiedTargetService.cache.values()].find((r) => r.id === args.targetId);
        return toolResult(await runVerify(args.targetId, typeof cached?.host === 'string' ? cached.host : undefined));
      }
      if (typeof args.target !== 'string' || !args.target) throw invalidArgs('Pass either targetId or target.');
      const host = hostOfTarget(args.target);
      if (isLocalOrPrivateHost(host)) return toolResult(exemptAnswer(host));
      requireSignedIn();
      const c = await wrapped('Failed to look up target', () => verifiedTargetService.check(String(args.target).trim()));
      if (c.exempt || c.verified) return toolResult(checkView(c));
      if (!c.id) throw failed(`Server returned no record id for ${host}.`);
      return toolResult(await runVerify(c.id, host));
    },
  },
  {
    name: 'delete_verified_target',
    description: 'Deletes a verified-target record. Load tests against that host will require verifying it again.',
    inputSchema: obj({ targetId: { ...targetIdArg, minLength: 1 } }, ['targetId']),
    destructive: true,
    requiresDeletes: true,
    timeoutMs: TIMEOUT,
    handler: async (args) => {
      requireSignedIn();
      const id = String(args.targetId);
      const cached = [...verifiedTargetService.cache.values()].find((r) => r.id === id);
      await wrapped('Failed to delete verified target', () => verifiedTargetService.remove(id));
      showNotification(`AI deleted verified target${typeof cached?.host === 'string' ? ` ${cached.host}` : ''}`);
      return toolResult({ id, deleted: true });
    },
  },
];
