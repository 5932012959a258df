// The team server's verified load-test targets, per user: a check files a
// pending record with its proof to publish, a verify looks for the proof.
// This stand-in looks up nothing: the switch "verify_check" ("pass", else
// fail) says whether the DNS record or well-known file was found, and
// "verify_error" is the reason a failed verify gives (none when unset).
import crypto from 'node:crypto';
import { readJson, send } from './common.mjs';

/** The host of a target as typed (a URL or a bare host), in lower case. */
export function hostOf(target) {
  let rest = String(target).trim();
  const scheme = /^[a-z][a-z0-9+.-]*:\/\//i.exec(rest);
  if (scheme) rest = rest.slice(scheme[0].length);
  rest = rest.split(/[/?#]/)[0];
  rest = rest.slice(rest.lastIndexOf('@') + 1);
  if (rest.startsWith('[')) return rest.slice(0, rest.indexOf(']') + 1).toLowerCase();
  return rest.split(':')[0].toLowerCase();
}

export function isExempt(host) {
  const h = host.replace(/^\[/, '').replace(/\]$/, '');
  if (h === 'localhost' || h.endsWith('.localhost')) return true;
  const q = /^(\d{1,3})\.(\d{1,3})\.\d{1,3}\.\d{1,3}$/.exec(h);
  if (q) {
    const [a, b] = [Number(q[1]), Number(q[2])];
    return a === 127 || a === 10 || a === 0 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254);
  }
  return h === '::1' || h === '::' || /^f[cd][0-9a-f]{2}:/.test(h) || /^fe[89ab][0-9a-f]:/.test(h);
}

const kindOf = (host) => (/^\d{1,3}(\.\d{1,3}){3}$/.test(host) || host.startsWith('[') ? 'ip' : 'domain');

export function verifiedTargets({ state, faults }) {
  const mine = (userId) => ((state.data.targets ??= {})[userId] ??= []);
  const view = ({ token: _t, ...r }) => r;
  const instructions = (r) => {
    const httpFile = { url: `https://${r.host}/.well-known/brvne-check.txt`, body: r.token };
    return r.kind === 'domain' ? { dnsTxt: { name: r.host, value: `brvne-verify=${r.token}` }, httpFile } : { httpFile };
  };
  return {
    async handle(req, res, url, user) {
      const p = url.pathname;
      if (!p.startsWith('/api/verified-targets')) return false;
      const list = mine(user.id);
      if (p === '/api/verified-targets' && req.method === 'GET') {
        send(res, 200, list.map(view));
        return true;
      }
      if (p === '/api/verified-targets/check' && req.method === 'POST') {
        const { target } = await readJson(req);
        const host = typeof target === 'string' ? hostOf(target) : '';
        if (!host) {
          send(res, 400, { message: 'target must name a host' });
          return true;
        }
        if (isExempt(host)) {
          send(res, 200, { host, kind: kindOf(host), exempt: true, verified: false });
          return true;
        }
        // A verified parent domain covers its subdomains.
        const parent = list.find((r) => r.verifiedAt && r.kind === 'domain' && host.endsWith(`.${r.host}`));
        let rec = list.find((r) => r.host === host);
        if (!rec && !parent) {
          rec = { id: crypto.randomUUID(), host, kind: kindOf(host), verifiedAt: null, lastError: null, token: crypto.randomBytes(12).toString('hex') };
          list.push(rec);
          state.save();
        }
        const r = rec ?? parent;
        const verified = Boolean(r.verifiedAt);
        send(res, 200, { id: r.id, host, kind: r.kind, exempt: false, verified, ...(verified ? {} : { instructions: instructions(r) }) });
        return true;
      }
      const one = /^\/api\/verified-targets\/([^/]+)(\/verify)?$/.exec(p);
      if (!one) return false;
      const rec = list.find((r) => r.id === decodeURIComponent(one[1]));
      if (!rec) {
        send(res, 404, { message: 'No such verified target' });
        return true;
      }
      if (one[2] && req.method === 'POST') {
        if (faults.get('verify_check') === 'pass') {
          rec.verifiedAt = new Date().toISOString();
          rec.lastError = null;
          state.save();
          send(res, 200, { verified: true });
        } else {
          const error = faults.get('verify_error');
          rec.lastError = error ?? null;
          state.save();
          send(res, 200, { verified: false, ...(error ? { error } : {}) });
        }
        return true;
      }
      if (!one[2] && req.method === 'DELETE') {
        list.splice(list.indexOf(rec), 1);
        state.save();
        send(res, 204, '');
        return true;
      }
      send(res, 405, { message: 'Method not allowed' });
      return true;
    },
  };
}
