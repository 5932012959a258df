#!/usr/bin/env node
// Starts the local stand-ins of Brevane's online account services on loopback:
// the identity service (sign-in host and API host), the product site's
// sign-in redirect page, the public team server and two company servers
// (OIDC-style and directory sign-in). Prints one JSON line with their
// addresses once all listen.
//
//   node main.mjs [--state DIR] [--base-port N | --ephemeral] [--deliver PROGRAM|xdg-open|none]
//                 [--write FILE] [--access-ttl SECONDS] [--fault service.name=value ...]
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startIdentity } from './identity.mjs';
import { startSite } from './site.mjs';
import { startTeamServer } from './team-server.mjs';

export const CLIENT_ID = '5b0f3c2e-8d4a-4e61-9b7a-2f6c1d9e4a73';
// An invitation of the directory user to a team on the OIDC company server.
export const ACME_INVITE_TOKEN = '8c2d5f7e-1a3b-4c6d-9e0f-2b4a6c8d0e1f';
export const DEMO_EMAIL = 'demo@brevane.local';
// A stand-in default for local use and tests, not a secret of any real service.
export const DEMO_PASSWORD_DEFAULT = 'brevane-demo';

function parseArgs(argv) {
  const o = { faults: {}, basePort: 47811 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--state') o.state = next();
    else if (a === '--base-port') o.basePort = Number(next());
    else if (a === '--ephemeral') o.basePort = 0;
    else if (a === '--deliver') o.deliver = next();
    else if (a === '--write') o.write = next();
    else if (a === '--access-ttl') o.accessTtl = Number(next());
    else if (a === '--fault') {
      const [k, v] = next().split('=');
      const [svc, name] = k.split('.');
      (o.faults[svc] ??= {})[name] = /^\d+$/.test(v) ? Number(v) : v;
    } else throw new Error(`unknown argument ${a}`);
  }
  return o;
}

function secretIn(dir) {
  const file = path.join(dir, 'signing-secret');
  if (fs.existsSync(file)) return Buffer.from(fs.readFileSync(file, 'utf8').trim(), 'base64');
  const s = crypto.randomBytes(32);
  fs.writeFileSync(file, s.toString('base64'), { mode: 0o600 });
  return s;
}

export async function startStandIns(options = {}) {
  const stateDir = options.state ?? fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-stand-ins-'));
  fs.mkdirSync(stateDir, { recursive: true, mode: 0o700 });
  const password = options.demoPassword ?? process.env.BREVANE_DEMO_PASSWORD ?? DEMO_PASSWORD_DEFAULT;
  const secret = secretIn(stateDir);
  const port = (n) => (options.basePort ? options.basePort + n : 0);
  const f = options.faults ?? {};

  const identityUsers = [
    { id: 'usr_demo', email: DEMO_EMAIL, password, firstName: 'Demo', lastName: 'User' },
    { id: 'usr_second', email: 'second@brevane.local', password, firstName: 'Sam', lastName: 'Second' },
  ];
  const directory = [{ id: 'acme_dana', username: 'demo', password, email: 'dana@acme.local', name: 'Dana Demo' }];

  // The site's address must be known before the identity service registers it.
  const site = await startSite({ tokenUrl: '', redirectUri: '', clientId: CLIENT_ID, deliver: options.deliver, port: port(2), faults: f.site });
  const redirectUri = `${site.site.url}/auth-callback`;
  const identity = await startIdentity({
    secret, users: identityUsers, clientId: CLIENT_ID, redirectUri, stateDir,
    signinPort: port(0), apiPort: port(1), accessTtl: options.accessTtl, faults: f.identity,
  });
  site.setTarget(identity.tokenUrl, redirectUri);

  const common = { identitySecret: secret, identityUsers, directory, stateDir, deliver: options.deliver, accessTtl: options.accessTtl };
  const team = await startTeamServer({ ...common, name: 'public', mode: 'external', instanceName: 'Brevane Cloud', port: port(3), faults: f.team });
  const invites = [
    { id: 'inv_platform', token: ACME_INVITE_TOKEN, email: 'dana@acme.local', organizationName: 'Acme Corp', teamName: 'Platform', role: 'member' },
  ];
  const oidc = await startTeamServer({ ...common, invites, name: 'acme-oidc', mode: 'oidc', instanceName: 'Acme Corp', providerName: 'Acme SSO', port: port(4), faults: f.oidc });
  const ldap = await startTeamServer({ ...common, name: 'acme-ldap', mode: 'ldap', instanceName: 'Acme Directory', port: port(5), faults: f.ldap });

  const urls = {
    signin: identity.signin.url,
    identity: identity.api.url,
    site: site.site.url,
    server: team.url,
    company_oidc: oidc.url,
    company_ldap: ldap.url,
  };
  return {
    urls,
    stateDir,
    demo: { email: DEMO_EMAIL, password, second: 'second@brevane.local', directoryUser: 'demo', inviteToken: ACME_INVITE_TOKEN },
    clientId: CLIENT_ID,
    identity, site, team, oidc, ldap,
    env: {
      BREVANE_SIGNIN_URL: urls.signin,
      BREVANE_IDENTITY_URL: urls.identity,
      BREVANE_SITE_URL: urls.site,
      BREVANE_SERVER_URL: urls.server,
    },
    close: () => Promise.all([identity.close(), site.close(), team.close(), oidc.close(), ldap.close()]),
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    console.error(`stand-ins: ${err.message}`);
    process.exit(2);
  }
  startStandIns(opts).then(
    (s) => {
      const line = JSON.stringify({ ...s.urls, env: s.env, demo: s.demo, state: s.stateDir });
      if (opts.write) fs.writeFileSync(opts.write, `${line}\n`);
      console.log(line);
      const stop = () => s.close().then(() => process.exit(0));
      process.on('SIGTERM', stop);
      process.on('SIGINT', stop);
    },
    (err) => {
      console.error(`stand-ins: ${err.message}`);
      process.exit(1);
    },
  );
}
