// The maker's identity service: the browser sign-in on its sign-in host, and
// the token and profile endpoints on its API host.
import { Faults, StateFile, bearer, escapeHtml, page, randomToken, readForm, redirect, send, signJwt, startServer, verifyJwt } from './common.mjs';

function loginForm(q, error) {
  const hidden = ['client_id', 'redirect_uri', 'response_type', 'scope', 'state']
    .map((k) => `<input type="hidden" name="${k}" value="${escapeHtml(q.get(k) ?? '')}">`)
    .join('');
  return page(
    'Sign in — Brevane',
    `<h1>Sign in to Brevane</h1>
<form method="post" action="/oauth/authorize">${hidden}
<label for="email">E-mail</label><input id="email" name="email" type="email" autocomplete="username" autofocus>
<label for="password">Password</label><input id="password" name="password" type="password" autocomplete="current-password">
${error ? `<p class="error" role="alert">${escapeHtml(error)}</p>` : ''}
<button type="submit">Sign in</button></form>
<p class="hint">Local stand-in of the identity service.</p>`,
  );
}

export async function startIdentity(opts) {
  const { secret, users, clientId, redirectUri, stateDir, signinPort = 0, apiPort = 0 } = opts;
  const faults = new Faults(opts.faults);
  const state = new StateFile(stateDir, 'identity', { refresh: {} });
  const codes = new Map(); // one-time authorization codes
  let accessTtl = opts.accessTtl ?? 3600;

  const issue = (user) => {
    const now = Math.floor(Date.now() / 1000);
    const ttl = Number(faults.get('access_ttl') ?? accessTtl);
    // Each token is its own (jti), also two issued within one second.
    const access = signJwt(secret, { iss: 'brevane-identity', sub: user.id, email: user.email, iat: now, exp: now + ttl, jti: randomToken(9) });
    const refresh = randomToken();
    state.data.refresh[refresh] = user.id;
    state.save();
    return { access_token: access, token_type: 'Bearer', expires_in: ttl, refresh_token: refresh, scope: 'openid email profile brevane:default' };
  };

  const checkAuthorize = (q) => {
    if (q.get('client_id') !== clientId) return 'unknown client_id';
    if (q.get('redirect_uri') !== redirectUri) return 'redirect_uri is not registered for this client';
    if (q.get('response_type') !== 'code') return 'response_type must be "code"';
    if (!q.get('state')) return 'state is required';
    return null;
  };

  const signin = await startServer('identity-signin', signinPort, async (req, res, url) => {
    if (url.pathname !== '/oauth/authorize') return send(res, 404, { error: 'not_found' });
    if (req.method === 'GET') {
      const bad = checkAuthorize(url.searchParams);
      if (bad) return send(res, 400, page('Sign-in error', `<h1>Sign-in error</h1><p class="error">${escapeHtml(bad)}</p>`));
      return send(res, 200, loginForm(url.searchParams));
    }
    if (req.method !== 'POST') return send(res, 405, { error: 'method_not_allowed' });
    const form = await readForm(req);
    const bad = checkAuthorize(form);
    if (bad) return send(res, 400, page('Sign-in error', `<h1>Sign-in error</h1><p class="error">${escapeHtml(bad)}</p>`));
    const user = users.find((u) => u.email.toLowerCase() === (form.get('email') || '').trim().toLowerCase());
    if (!user || user.password !== form.get('password')) return send(res, 401, loginForm(form, 'Wrong e-mail or password.'));
    const code = randomToken();
    codes.set(code, { userId: user.id, redirectUri: form.get('redirect_uri'), expires: Date.now() + 120_000 });
    const to = new URL(redirectUri);
    to.searchParams.set('code', code);
    to.searchParams.set('state', form.get('state'));
    return redirect(res, to.toString());
  }, faults);

  // Every refresh token handed out so far stops working, as when they expire.
  const expireRefreshTokens = () => {
    const n = Object.keys(state.data.refresh).length;
    state.data.refresh = {};
    state.save();
    return n;
  };

  const api = await startServer('identity-api', apiPort, async (req, res, url) => {
    if (url.pathname === '/__control/expire-refresh-tokens' && req.method === 'POST') {
      return send(res, 200, { expired: expireRefreshTokens() });
    }
    if (url.pathname === '/id/auth/oauth/token') {
      if (req.method !== 'POST') return send(res, 405, { error: 'method_not_allowed' });
      const forced = faults.get('token_status');
      const form = await readForm(req);
      const grant = form.get('grant_type');
      if (grant === 'authorization_code') {
        const entry = codes.get(form.get('code') || '');
        codes.delete(form.get('code') || '');
        if (!entry || entry.expires < Date.now() || form.get('redirect_uri') !== entry.redirectUri) {
          return send(res, 400, { error: 'invalid_grant', error_description: 'unknown or used code' });
        }
        return send(res, 200, issue(users.find((u) => u.id === entry.userId)));
      }
      if (grant === 'refresh_token') {
        if (forced) return send(res, Number(forced), { error: 'forced', error_description: `fault token_status=${forced}` });
        const rt = form.get('refresh_token') || '';
        const userId = state.data.refresh[rt];
        if (!userId) return send(res, 400, { error: 'invalid_grant', error_description: 'refresh token is not valid' });
        delete state.data.refresh[rt]; // rotation: a refresh token works once
        const user = users.find((u) => u.id === userId);
        if (!user) return send(res, 400, { error: 'invalid_grant' });
        return send(res, 200, issue(user));
      }
      return send(res, 400, { error: 'unsupported_grant_type' });
    }
    if (url.pathname === '/id/user/profile/info' && req.method === 'GET') {
      if (faults.get('profile_status')) return send(res, Number(faults.get('profile_status')), { success: false });
      const claims = verifyJwt(secret, bearer(req));
      const user = claims && users.find((u) => u.id === claims.sub);
      if (!user) return send(res, 401, { success: false, message: 'Unauthorized' });
      return send(res, 200, {
        success: true,
        payload: {
          id: user.id,
          primaryIdentifier: { name: 'email', value: user.email },
          user: { fName: user.firstName, lName: user.lastName, photo: user.photo ?? '' },
        },
      });
    }
    return send(res, 404, { error: 'not_found' });
  }, faults);

  return {
    signin,
    api,
    faults,
    setAccessTtl: (s) => (accessTtl = s),
    expireRefreshTokens,
    /** Trades a code at the token endpoint over the real socket, as the product site does. */
    tokenUrl: `${api.url}/id/auth/oauth/token`,
    close: () => Promise.all([signin, api].map((s) => new Promise((r) => s.server.close(r)))),
  };
}
