// The product site's sign-in redirect page: it trades the identity service's
// code for tokens and hands them to the program as a brevane:// link.
import { Faults, deliverDeepLink, escapeHtml, page, send, startServer } from './common.mjs';

export const STATE_PREFIX = 'brevane-desktop:v1:';

export function handOverPage(link, outcome, what) {
  return page(
    'Return to Brevane',
    `<h1>${escapeHtml(what)}</h1>
<p>${outcome === 'delivered' ? 'Brevane has your sign-in. You can close this tab.' : 'Open Brevane to finish signing in.'}</p>
<a class="button" id="open-brevane" href="${escapeHtml(link)}">Open Brevane</a>`,
  );
}

export async function startSite(opts) {
  let { tokenUrl, redirectUri } = opts;
  const { clientId, deliver, port = 0 } = opts;
  const faults = new Faults(opts.faults);
  const handed = [];
  const site = await startServer('site', port, async (req, res, url) => {
    if (url.pathname !== '/auth-callback' || req.method !== 'GET') return send(res, 404, { error: 'not_found' });
    const code = url.searchParams.get('code');
    const state = url.searchParams.get('state') || '';
    if (!code || !state.startsWith(STATE_PREFIX)) {
      return send(res, 400, page('Sign-in error', '<h1>Sign-in error</h1><p class="error">This sign-in link is incomplete.</p>'));
    }
    const answer = await fetch(tokenUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ grant_type: 'authorization_code', code, redirect_uri: redirectUri, client_id: clientId }),
      redirect: 'error',
    });
    const tokens = await answer.json().catch(() => ({}));
    if (!answer.ok || typeof tokens.access_token !== 'string') {
      return send(res, 502, page('Sign-in error', '<h1>Sign-in error</h1><p class="error">The sign-in could not be completed. Try again from Brevane.</p>'));
    }
    const q = new URLSearchParams({ access_token: tokens.access_token });
    if (tokens.refresh_token) q.set('refresh_token', tokens.refresh_token);
    q.set('state', state.slice(STATE_PREFIX.length));
    const link = `brevane://auth-callback?${q}`;
    handed.push(link);
    const outcome = await deliverDeepLink(link, faults.get('deliver') ?? deliver);
    return send(res, 200, handOverPage(link, outcome, 'You are signed in'));
  }, faults);
  const setTarget = (url, uri) => {
    tokenUrl = url;
    redirectUri = uri;
  };
  return { site, faults, handed, setTarget, close: () => new Promise((r) => site.server.close(r)) };
}
