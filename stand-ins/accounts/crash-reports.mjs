// A team server's crash-report intake: "POST /api/crash-reports" from a
// signed-in user. Each report is kept as one JSON file in the stand-ins'
// state folder (crash-reports/<server>/<id>.json) with who sent it and when;
// the answer carries the report's id. Reports are listed back to their sender
// with "GET /api/crash-reports".
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { readJson, send } from './common.mjs';

const KINDS = new Set(['panic', 'unclean_exit', 'js']);

export function crashReportIntake({ stateDir, name }) {
  const folder = path.join(stateDir, 'crash-reports', name);
  const list = () => {
    try {
      return fs.readdirSync(folder).filter((f) => f.endsWith('.json')).map((f) => JSON.parse(fs.readFileSync(path.join(folder, f), 'utf8')));
    } catch {
      return [];
    }
  };
  return {
    folder,
    list,
    /** Answers true when it served the request. */
    async handle(req, res, url, user) {
      if (url.pathname !== '/api/crash-reports') return false;
      if (req.method === 'GET') {
        send(res, 200, list().filter((r) => r.userId === user.id).map(({ id, receivedAt, report }) => ({ id, receivedAt, kind: report.kind, summary: report.summary })));
        return true;
      }
      if (req.method !== 'POST') {
        send(res, 405, { message: 'Method not allowed' });
        return true;
      }
      let report;
      try {
        report = await readJson(req);
      } catch (e) {
        send(res, e.status ?? 400, { message: e.message });
        return true;
      }
      if (!KINDS.has(report.kind)) {
        send(res, 400, { message: 'kind must be "panic", "unclean_exit" or "js"' });
        return true;
      }
      if (typeof report.summary !== 'string' || !report.summary) {
        send(res, 400, { message: 'summary is required' });
        return true;
      }
      const id = crypto.randomUUID();
      fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
      const file = path.join(folder, `${id}.json`);
      fs.writeFileSync(`${file}.tmp`, JSON.stringify({ id, receivedAt: new Date().toISOString(), userId: user.id, report }, null, 2), { mode: 0o600 });
      fs.renameSync(`${file}.tmp`, file);
      send(res, 201, { id });
      return true;
    },
  };
}
