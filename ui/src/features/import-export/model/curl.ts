import { split as shellSplit } from 'shlex';
import { newUuid, type ImportAuth, type ImportFormRow, type ImportNode, type ImportRequest, type ImportTree } from './types';

// Pasted curl command lines as requests of a new collection. Options are read
// as curl reads them: case-sensitive short options (-x is the proxy, -X the
// method), values attached or separate, clusters of flags such as -sSL.

export const CURL_ROOT_NAME = 'Imported (cURL)';

export interface ParsedCurl extends ImportRequest {
  warnings: string[];
  /** What the command turns off that keeps a request safe; the import says so apart from the warnings. */
  security: string[];
}

/** Short options that take a value; every other short option is a flag. */
const SHORT_WITH_VALUE = new Set('dDeEFHKmoruTUwxXyYzAbcCPQt'.split(''));
const SHORT_FLAG_LONG: Record<string, string> = {
  d: '--data',
  F: '--form',
  H: '--header',
  X: '--request',
  u: '--user',
  b: '--cookie',
  A: '--user-agent',
  e: '--referer',
  T: '--upload-file',
  x: '--proxy',
  G: '--get',
  I: '--head',
  k: '--insecure',
  L: '--location',
  '0': '--http1.0',
};
/** Long options that take a value (the ones people paste, and those whose value must not pass for a URL). */
const LONG_WITH_VALUE = new Set([
  '--data', '--data-ascii', '--data-binary', '--data-raw', '--data-urlencode', '--json', '--form', '--form-string',
  '--header', '--request', '--url', '--user', '--cookie', '--cookie-jar', '--user-agent', '--referer', '--upload-file',
  '--proxy', '--proxy-user', '--output', '--dump-header', '--max-time', '--connect-timeout', '--retry', '--retry-delay',
  '--retry-max-time', '--cert', '--key', '--cacert', '--capath', '--cert-type', '--key-type', '--pass', '--resolve',
  '--connect-to', '--interface', '--config', '--range', '--write-out', '--limit-rate', '--max-redirs', '--oauth2-bearer',
  '--aws-sigv4', '--unix-socket', '--abstract-unix-socket', '--ciphers', '--tls-max', '--noproxy', '--preproxy',
  '--proxy-header', '--local-port', '--dns-servers', '--doh-url', '--variable', '--expand-url', '--happy-eyeballs-timeout-ms',
  '--keepalive-time', '--max-filesize', '--speed-limit', '--speed-time', '--trace', '--trace-ascii', '--stderr',
  '--time-cond', '--quote', '--telnet-option', '--mail-from', '--mail-rcpt', '--login-options', '--sasl-authzid',
  '--service-name', '--hostpubmd5', '--hostpubsha256', '--pubkey', '--crlfile', '--engine', '--random-file', '--egd-file',
  '--output-dir', '--create-file-mode', '--ftp-port', '--ftp-account', '--ftp-alternative-to-user', '--ftp-method',
  '--ftp-ssl-ccc-mode', '--krb', '--socks4', '--socks4a', '--socks5', '--socks5-hostname', '--socks5-gssapi-service',
  '--proto', '--proto-redir', '--proto-default', '--request-target', '--etag-save', '--etag-compare', '--ipfs-gateway',
]);
/** Options whose effect is part of what a workbench does anyway; they are read without a warning. */
const QUIET = new Set([
  '--compressed', '--silent', '--show-error', '--verbose', '--include', '--fail', '--globoff', '--no-buffer',
  '--path-as-is', '--progress-bar', '--no-progress-meter', '--fail-with-body', '--raw',
  '--tr-encoding', '--no-keepalive', '--ipv4', '--ipv6', '-s', '-S', '-v', '-i', '-f', '-g', '-N', '-#', '-4', '-6',
  '--output', '--dump-header', '--write-out', '--max-time', '--connect-timeout', '--retry', '--stderr', '--trace', '--trace-ascii',
]);

/** Options that weaken a request's security and are not taken over: the import says what they would have done. */
const UNSAFE_LEFT_OUT: Record<string, string> = {
  '--proxy-insecure': "the proxy's certificate is not checked",
  '--doh-insecure': "the DNS-over-HTTPS server's certificate is not checked",
  '--ssl-no-revoke': 'revoked certificates are accepted',
  '--ssl-allow-beast': 'a TLS 1.0 weakness is left open',
  '--location-trusted': 'the user name and password go along to every host a redirect leads to',
};

const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;
const q = (s: string) => `"${s}"`;

/**
 * The words of one command line as a POSIX shell splits them (quotes, backslash escapes, $'…'
 * strings). A quotation mark that is never closed runs to the end of the line.
 */
export function tokenizeCurl(line: string): string[] {
  const text = line.trim();
  for (const tail of ['', "'", '"']) {
    try {
      return shellSplit(text + tail);
    } catch {
      // try closing the open quotation
    }
  }
  return text.split(/\s+/).filter((t) => t !== '');
}

/** The option words of a token list: clusters split, attached short values separated. */
function expandOptions(tokens: string[]): { opt: string; value?: string; hasValue: boolean }[] {
  const out: { opt: string; value?: string; hasValue: boolean }[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (t.startsWith('--') && t.length > 2) {
      if (LONG_WITH_VALUE.has(t)) {
        out.push({ opt: t, value: tokens[i + 1], hasValue: true });
        i++;
      } else out.push({ opt: t, hasValue: false });
      continue;
    }
    if (t.startsWith('-') && t.length > 1) {
      for (let j = 1; j < t.length; j++) {
        const c = t[j];
        if (SHORT_WITH_VALUE.has(c)) {
          const rest = t.slice(j + 1);
          if (rest !== '') out.push({ opt: `-${c}`, value: rest, hasValue: true });
          else {
            out.push({ opt: `-${c}`, value: tokens[i + 1], hasValue: true });
            i++;
          }
          break;
        }
        out.push({ opt: `-${c}`, hasValue: false });
      }
      continue;
    }
    out.push({ opt: t, hasValue: false });
  }
  return out;
}

const longName = (opt: string) => (opt.length === 2 && opt[0] === '-' ? (SHORT_FLAG_LONG[opt[1]] ?? opt) : opt);

function urlEncodeData(value: string): string {
  // curl's rules: "content", "=content", "name=content"; "@file" and "name@file" read a file.
  const eq = value.indexOf('=');
  if (eq === 0) return encodeURIComponent(value.slice(1));
  if (eq > 0) return `${value.slice(0, eq)}=${encodeURIComponent(value.slice(eq + 1))}`;
  return encodeURIComponent(value);
}

const RAW_TYPES: [RegExp, string][] = [
  [/json/i, 'json'],
  [/xml/i, 'xml'],
  [/html/i, 'html'],
];

export function parseCurlCommand(line: string): ParsedCurl | null {
  const trimmed = line.trim();
  if (!/^curl(\s|$)/i.test(trimmed)) return null;
  const tokens = tokenizeCurl(trimmed);
  if (tokens.length < 2) return null;
  const warnings: string[] = [];
  const security: string[] = [];
  let explicitMethod: string | null = null;
  let impliedMethod: string | null = null;
  let url: string | null = null;
  const headers: Record<string, string> = {};
  const data: string[] = [];
  const form: ImportFormRow[] = [];
  let auth: ImportAuth | undefined;
  let json = false;
  let asQuery = false;
  let uploadFile: string | null = null;
  const settings: Record<string, unknown> = {};
  const setHeader = (name: string, value: string) => {
    for (const k of Object.keys(headers)) if (k.toLowerCase() === name.toLowerCase()) delete headers[k];
    headers[name] = value;
  };
  const hasHeader = (name: string) => Object.keys(headers).some((k) => k.toLowerCase() === name.toLowerCase());

  for (const { opt, value, hasValue } of expandOptions(tokens.slice(1))) {
    const v = value ?? '';
    const name = longName(opt);
    if (hasValue && value === undefined) warnings.push(`option ${opt} has no value.`);
    switch (name) {
      case '--request':
        if (v.trim() !== '') explicitMethod = v.trim().toUpperCase();
        break;
      case '--header': {
        const colon = v.indexOf(':');
        if (colon > 0) setHeader(v.slice(0, colon).trim(), v.slice(colon + 1).trim());
        else if (v.trim() !== '') warnings.push(`header ${q(v)} has no value and was skipped.`);
        break;
      }
      case '--data':
      case '--data-ascii':
      case '--data-binary':
        if (v.startsWith('@')) warnings.push(`${opt} reads the local file ${q(v.slice(1))}; its content was not imported.`);
        // curl strips line feeds only from data it reads from a file, which an import cannot read.
        data.push(v);
        break;
      case '--data-raw':
        data.push(v);
        break;
      case '--data-urlencode':
        if (/^[^=]*@/.test(v) && !v.startsWith('=')) warnings.push(`${opt} reads a local file (${q(v)}); its content was not imported.`);
        data.push(urlEncodeData(v));
        break;
      case '--json':
        json = true;
        data.push(v);
        break;
      case '--form':
      case '--form-string': {
        const eq = v.indexOf('=');
        if (eq <= 0) {
          warnings.push(`form field ${q(v)} has no name and was skipped.`);
          break;
        }
        const key = v.slice(0, eq);
        const content = v.slice(eq + 1);
        if (name === '--form' && (content.startsWith('@') || content.startsWith('<'))) {
          const path = content.slice(1).split(';')[0];
          form.push({ key, value: '', enabled: true, type: 'file', filePath: path });
          warnings.push(`form-data file field ${q(key)} references a machine-local path.`);
        } else form.push({ key, value: name === '--form' ? content.split(';type=')[0] : content, enabled: true, type: 'text' });
        break;
      }
      case '--url':
        url = v;
        break;
      case '--user': {
        const colon = v.indexOf(':');
        auth = { authType: 'basic', basicUsername: colon < 0 ? v : v.slice(0, colon), basicPassword: colon < 0 ? '' : v.slice(colon + 1) };
        break;
      }
      case '--oauth2-bearer':
        auth = { authType: 'bearer', bearerToken: v };
        break;
      case '--cookie':
        if (v.includes('=')) setHeader('Cookie', hasHeader('Cookie') ? `${headers[Object.keys(headers).find((k) => k.toLowerCase() === 'cookie')!]}; ${v}` : v);
        else warnings.push(`${opt} names the cookie file ${q(v)}; it was not read.`);
        break;
      case '--user-agent':
        setHeader('User-Agent', v);
        break;
      case '--referer':
        setHeader('Referer', v);
        break;
      case '--get':
        asQuery = true;
        break;
      case '--head':
        impliedMethod = 'HEAD';
        break;
      case '--upload-file':
        uploadFile = v;
        break;
      case '--insecure':
        settings.verifySsl = false;
        security.push(`${opt} turns certificate verification off: this request accepts any certificate, so a third party can read and change what it sends and receives.`);
        break;
      case '--location':
        settings.followRedirects = true;
        break;
      case '--max-redirs':
        if (/^\d+$/.test(v)) settings.maxRedirects = Math.min(Number(v), 100);
        break;
      case '--http1.0':
      case '--http1.1':
        settings.httpVersion = 'http1';
        break;
      case '--http2':
      case '--http2-prior-knowledge':
        settings.httpVersion = 'http2';
        break;
      default:
        if (UNSAFE_LEFT_OUT[opt]) security.push(`${opt} was not imported (${UNSAFE_LEFT_OUT[opt]}); this request keeps the safe behaviour.`);
        else if (opt.startsWith('-')) {
          if (!QUIET.has(opt) && !QUIET.has(name)) warnings.push(`option ${opt} is not supported and was ignored.`);
        } else if (url === null && (HAS_SCHEME.test(opt) || opt.startsWith('{{'))) url = opt;
        else if (HAS_SCHEME.test(opt)) warnings.push(`only the first URL was imported; ${q(opt)} was left out.`);
    }
  }
  if (url === null || url.trim() === '') return null;

  let body = data.join('&');
  let method = explicitMethod ?? impliedMethod ?? 'GET';
  if (asQuery && data.length) {
    url += (url.includes('?') ? '&' : '?') + body;
    body = '';
  }
  const req: ParsedCurl = { id: newUuid(), name: '', method: 'GET', url, headers, body: '', warnings, security };
  if (form.length) {
    req.bodyType = 'form-data';
    req.bodyFormData = form;
    if (!explicitMethod && !impliedMethod) method = 'POST';
    if (data.length) warnings.push('-d and -F cannot be combined; the data was left out.');
  } else if (uploadFile !== null) {
    req.bodyType = 'binary';
    req.body = uploadFile;
    if (!explicitMethod) method = 'PUT';
    warnings.push(`binary file body references a machine-local path and cannot be re-sent as-is.`);
  } else if (body !== '' || (data.length && !asQuery)) {
    req.body = body;
    req.bodyType = 'raw';
    if (!explicitMethod && !impliedMethod && !asQuery) method = 'POST';
    if (json) {
      if (!hasHeader('Content-Type')) setHeader('Content-Type', 'application/json');
      if (!hasHeader('Accept')) setHeader('Accept', 'application/json');
    } else if (!hasHeader('Content-Type')) setHeader('Content-Type', 'application/x-www-form-urlencoded');
    const ct = headers[Object.keys(headers).find((k) => k.toLowerCase() === 'content-type') ?? ''] ?? '';
    req.rawContentType = RAW_TYPES.find(([re]) => re.test(ct))?.[1] ?? 'text';
  }
  req.method = method;
  if (auth) req.auth = auth;
  if (Object.keys(settings).length) req.settings = settings;
  req.name = `${method} ${url.length > 48 ? `${url.slice(0, 48)}…` : url}`;
  return req;
}

const STARTS_CURL = /^curl(\s|$)/i;

interface PastedCommand {
  text: string;
  /** The shell commands chained or written after it that are not curl, each with what ended the one before ("line" for a line feed). */
  leftOut: { after: string; text: string }[];
}

/**
 * The commands of one block, split as a shell splits them: an unquoted line feed, "|", "||",
 * "&&" and ";" end a command, and "#" at the start of a word comments out the rest of the
 * line. A backslash (shell) or a caret (Windows prompt) at a line end continues the command;
 * line feeds inside quotes belong to the value (a body written over several lines keeps
 * them). Each command that begins with curl is a request; a command after it that is not
 * curl (a pipe into tr, an echo) is kept beside it so the import can say it left it out.
 */
function commandsOf(block: string): PastedCommand[] {
  const out: PastedCommand[] = [];
  let cur = '';
  let ender = '';
  let quote: string | null = null;
  let escapes = false;
  const end = (next: string) => {
    const text = cur.trim();
    if (STARTS_CURL.test(text)) out.push({ text, leftOut: [] });
    else if (text !== '' && out.length > 0) out[out.length - 1].leftOut.push({ after: ender, text });
    cur = '';
    ender = next;
  };
  for (let i = 0; i < block.length; i++) {
    const c = block[i];
    if (quote !== null) {
      cur += c;
      if (c === '\\' && escapes && i + 1 < block.length) cur += block[++i];
      else if (c === quote) quote = null;
      continue;
    }
    if ((c === '\\' || c === '^') && block[i + 1] === '\n') {
      cur += ' ';
      i++;
    } else if (c === '\\' && i + 1 < block.length) {
      cur += c + block[++i];
    } else if (c === "'" || c === '"') {
      quote = c;
      // A backslash escapes inside double quotes and inside $'…', not inside plain single quotes.
      escapes = c === '"' || cur.endsWith('$');
      cur += c;
    } else if (c === '#' && (cur === '' || /\s$/.test(cur))) {
      while (i + 1 < block.length && block[i + 1] !== '\n') i++;
    } else if (c === '\n') {
      end('line');
    } else if (c === ';') {
      end('";"');
    } else if (c === '|' || (c === '&' && block[i + 1] === '&')) {
      const two = block[i + 1] === c || (c === '|' && block[i + 1] === '&');
      const op = two ? c + block[i + 1] : c;
      if (two) i++;
      end(`"${op}"`);
    } else cur += c;
  }
  end('');
  return out;
}

/**
 * Every command of a pasted text, in order; blocks split at blank lines. Each command is a
 * request of its own, even one that repeats another: commands that differ only in what the
 * request leaves out (a form file, a header) are not the same request.
 */
export function parseCurlText(text: string): ParsedCurl[] {
  const all = text.replace(/\r\n/g, '\n').trim();
  if (all === '') return [];
  const out: ParsedCurl[] = [];
  for (const block of all.split(/\n\s*\n/).map((b) => b.trim()).filter((b) => b !== '')) {
    for (const { text: piece, leftOut } of commandsOf(block)) {
      const cmd = parseCurlCommand(piece);
      if (!cmd) continue;
      for (const { after, text: rest } of leftOut)
        cmd.warnings.push(
          after === 'line'
            ? `the next line ${q(rest)} is not part of the curl command (no backslash continues it) and was left out.`
            : `the shell command ${q(rest)} after ${after} is not curl and was left out.`,
        );
      out.push(cmd);
    }
  }
  return out;
}

export function buildCurlImportTree(commands: ParsedCurl[]): ImportTree {
  const root: ImportNode = { id: newUuid(), parentId: null, name: CURL_ROOT_NAME, type: 'folder', sortOrder: 0 };
  const warnings: string[] = [];
  const security: string[] = [];
  const requests: ImportRequest[] = commands.map(({ warnings: w, security: s, ...req }) => {
    for (const text of w) warnings.push(`Request ${q(req.name)}: ${text}`);
    for (const text of s) security.push(`Request ${q(req.name)}: ${text}`);
    return req;
  });
  return {
    nodes: [root, ...requests.map((r, i): ImportNode => ({ id: r.id, parentId: root.id, name: r.name, type: 'request', sortOrder: i, method: r.method }))],
    requests,
    rootId: root.id,
    warnings,
    security,
  };
}
