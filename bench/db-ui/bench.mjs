// The SQL console against a real PostgreSQL server, by hand and not in CI:
//  - "Run" pressed to the first rows of the result drawn, beside the native
//    command's own time for the same statement (the "finished" event of
//    db_execute) and beside the same command invoked straight from the page
//    (aim: the console adds under 100 ms to the native time);
//  - the first 500 rows of SELECT * FROM the 14-column table through the
//    browser shell's own transport with the session open (db_execute invoked
//    from the page, the console's options), taking turns with a psql that is
//    already connected (\set FETCH_COUNT 1000, its backend warmed), timed from
//    the query's send to its 500th row on psql's output;
//  - scrolling a 1,000,000-row result for --scroll seconds (5 by default)
//    while its pages arrive: animation-frame gaps and long animation frames
//    (aim: no frame over 50 ms);
//  - Run to the new result's tab with --open more results pinned open in the
//    console (8 by default), beside none open, in turn;
//  - a statement sent right after another's first page, beside the same once
//    that result was read on to its cap;
//  - --only open runs these two lines alone.
// Needs PostgreSQL 15, Chromium and the built program (BREVANE_BIN or build/src/brevane).
// Usage: node bench/db-ui/bench.mjs [--runs 15] [--scroll 5] [--open 8]
import { spawn } from 'node:child_process';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { ACCOUNT_ID, openWorkbench } from '../../tests/e2e/support.mjs';
import { consoleReady, expectConnected, fillGeneral, newDataSource, openConsole, PG_BIN, RUN, saveDataSource, setSql, startPostgres, testConnection } from '../../tests/e2e/database.mjs';
import { median, option, p95 } from '../args.mjs';

const runs = Number(option('--runs', '15'));
const scrollSecs = Number(option('--scroll', '5'));
const openResults = Number(option('--open', '8'));
const only = option('--only', '');

const QUERIES = [
  ['1,000 rows, 2 columns', 'select g, md5(g::text) as hash from generate_series(1, 1000) g'],
  ['1,000,000 rows (first page of 500, row cap 10,000)', 'select g, md5(g::text) as hash from generate_series(1, 1000000) g'],
  ['SELECT * FROM a 1,000,000-row table of 14 columns', 'select * from big_rentals'],
];

// A film catalogue's width (text, numerics, a timestamp, an array, a tsvector), as bench/db-pg makes it.
const BIG_TABLE = `
CREATE TABLE bench_film AS SELECT f AS film_id, 'Film title ' || f AS title,
  repeat(md5(f::text), 3) AS description, (2000 + f % 20)::int AS release_year,
  (1 + f % 6)::smallint AS language_id, (3 + f % 5)::smallint AS rental_duration,
  (0.99 + f % 5)::numeric(4,2) AS rental_rate, (60 + f % 120)::smallint AS length,
  (9.99 + f % 20)::numeric(5,2) AS replacement_cost, (ARRAY['G','PG','PG-13','R','NC-17'])[1 + f % 5] AS rating,
  timestamp '2024-01-01' + f * interval '1 minute' AS last_update,
  ARRAY['Trailers', 'Deleted Scenes'] AS special_features,
  to_tsvector('english', 'film title ' || f || ' ' || md5(f::text)) AS fulltext
FROM generate_series(1, 1000) f;
CREATE TABLE big_rentals AS SELECT g AS n, f.* FROM generate_series(1, 1000) g CROSS JOIN bench_film f;`;
const load = () => `load ${loadavg()[0].toFixed(1)}`;

/**
 * A psql process already connected, as a user keeps it open, its backend warmed
 * by a first read of the table: answers the time from sending the query to its
 * `n`th row on psql's output. The rest is cancelled (psql's own cancel on
 * SIGINT), which ends a psql that reads a pipe: each run has its own process,
 * connected before the clock starts.
 */
async function connectedPsqlFirstRows(port, query, warm, n) {
  const p = spawn(join(PG_BIN, 'psql'), ['-X', '-q', '-A', '-t', '-h', '127.0.0.1', '-p', String(port), '-U', 'scram_user', '-d', 'brevane_test'], {
    env: { ...process.env, PGPASSWORD: 'scram-pass' },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const exited = new Promise((resolve) => p.on('exit', resolve));
  let on = null;
  p.stdout.setEncoding('utf8');
  p.stdout.on('data', (chunk) => on?.(chunk));
  const until = (test) =>
    new Promise((resolve, reject) => {
      exited.then(() => reject(new Error('psql ended before its output was seen')));
      on = (chunk) => {
        if (test(chunk)) {
          on = null;
          resolve();
        }
      };
    });
  let tail = '';
  const ready = until((chunk) => (tail = (tail + chunk).slice(-100)).includes('__bench_ready__'));
  p.stdin.write(`\\set FETCH_COUNT 1000\n${warm};\n\\echo __bench_ready__\n`);
  await ready;
  let lines = 0;
  const got = until((chunk) => {
    for (let i = chunk.indexOf('\n'); i >= 0 && lines < n; i = chunk.indexOf('\n', i + 1)) lines++;
    return lines >= n;
  });
  const t0 = performance.now();
  p.stdin.write(`${query};\n`);
  await got;
  const ms = performance.now() - t0;
  p.kill('SIGINT');
  await exited;
  return ms;
}

const pg = await startPostgres();
pg.psql(BIG_TABLE);
pg.psql('VACUUM ANALYZE big_rentals');
const s = await openWorkbench({ name: 'bench-db-ui', viewport: { width: 1400, height: 1000 } });
const { page } = s;
try {
  const editor = await newDataSource(page);
  await fillGeneral(editor, { name: 'Bench server', port: pg.port });
  await expectConnected(editor, await testConnection(editor));
  await saveDataSource(editor);
  await openConsole(page, 'Bench server');

  // The native side's own time of each statement, from its "finished" events.
  await page.evaluate(() => {
    window.__dbFinished = [];
    window.__BREVANE__.subscribe((m) => {
      if (m.event === 'db://query' && m.payload.phase === 'finished') window.__dbFinished.push(m.payload.durationMs);
    });
  });
  const sessionId = await page.evaluate(async (accountId) => {
    const all = await window.__BREVANE__.invoke('db_session_status_all', { accountId });
    return all.find((x) => x.purpose.kind === 'console').sessionId;
  }, ACCOUNT_ID);

  /** Presses Run and answers the time until the first row of the new grid is in a drawn frame. */
  const runToFirstRows = async () => {
    await page.evaluate((label) => {
      document.querySelectorAll('[data-testid="db-result-grid"]').forEach((g) => g.setAttribute('data-bench-old', ''));
      window.__drawn = new Promise((resolve) => {
        const button = document.querySelector(`button[aria-label="${label}"]`);
        button.addEventListener(
          'click',
          () => {
            const t0 = performance.now();
            const look = () => {
              if (document.querySelector('[data-testid="db-result-grid"]:not([data-bench-old]) [role="row"]')) resolve(performance.now() - t0);
              else requestAnimationFrame(look);
            };
            requestAnimationFrame(look);
          },
          { once: true, capture: true },
        );
      });
    }, RUN);
    await page.getByRole('button', { name: RUN }).click();
    const ms = await page.evaluate(() => window.__drawn);
    await consoleReady(page);
    return ms;
  };

  const report = [];
  if (!only) {
  // The bridge's own round trip, a command that sends nothing to the server.
  const trips = [];
  for (let i = 0; i < runs + 1; i++) {
    const t = await page.evaluate(async ([sid, accountId]) => {
      const t0 = performance.now();
      await window.__BREVANE__.invoke('db_tx_state', { sessionId: sid, accountId });
      return performance.now() - t0;
    }, [sessionId, ACCOUNT_ID]);
    if (i > 0) trips.push(t);
  }
  report.push(`db_tx_state invoked from the page (${load()}): median ${median(trips).toFixed(1)} ms (p95 ${p95(trips).toFixed(1)})`);
  for (const [label, sql] of QUERIES) {
    await setSql(page, sql);
    const ui = [];
    const native = [];
    const direct = [];
    for (let i = 0; i < runs + 1; i++) {
      await page.evaluate(() => (window.__dbFinished.length = 0));
      const ms = await runToFirstRows();
      const own = await page.evaluate(() => window.__dbFinished.at(-1));
      // The same command straight from the page: the bridge's part of the time.
      const t = await page.evaluate(
        async ([sid, accountId, stmt]) => {
          const t0 = performance.now();
          const [r] = await window.__BREVANE__.invoke('db_execute', { args: { sessionId: sid, accountId, stmts: [stmt], opts: {}, consoleId: null } });
          const ms = performance.now() - t0;
          // Left open, its cursor would be read on to the row cap by the console's next run.
          if (r?.resultId) await window.__BREVANE__.invoke('db_close_result', { sessionId: sid, accountId, resultId: r.resultId });
          return ms;
        },
        [sessionId, ACCOUNT_ID, sql],
      );
      if (i === 0) continue; // the first run warms the caches on both sides
      ui.push(ms);
      native.push(own);
      direct.push(t);
    }
    const extra = ui.map((u, i) => u - native[i]);
    report.push(
      `${label}, ${runs} runs (${load()}): Run to first rows drawn median ${median(ui).toFixed(0)} ms (p95 ${p95(ui).toFixed(0)}); native command's own time median ${median(native)} ms; ` +
        `the console adds median ${median(extra).toFixed(0)} ms (p95 ${p95(extra).toFixed(0)}); db_execute invoked from the page median ${median(direct).toFixed(0)} ms`,
    );
  }

  }

  // Run to the new result's tab drawn with results kept open (pinned) in the console, beside none
  // kept, in turn: a later statement should not pay for the results left open before it. (After a
  // run the first tab is the active one, so with pinned results the new result is drawn as its tab.)
  {
    await setSql(page, 'select * from big_rentals');
    const runToNewTab = async () => {
      await page.evaluate(() => (window.__dbFinished.length = 0));
      await page.evaluate((label) => {
        const tabsNow = () => document.querySelectorAll('[data-testid="console-results"] [role="tab"]');
        tabsNow().forEach((t) => t.setAttribute('data-bench-old', ''));
        window.__tabbed = new Promise((resolve) => {
          document.querySelector(`button[aria-label="${label}"]`).addEventListener(
            'click',
            () => {
              const t0 = performance.now();
              const look = () => {
                if ([...tabsNow()].some((t) => !t.hasAttribute('data-bench-old') && t.textContent !== 'Output' && !t.textContent.startsWith('Output ('))) resolve(performance.now() - t0);
                else requestAnimationFrame(look);
              };
              requestAnimationFrame(look);
            },
            { once: true, capture: true },
          );
        });
      }, RUN);
      await page.getByRole('button', { name: RUN }).click();
      const ms = await page.evaluate(() => window.__tabbed);
      await consoleReady(page);
      return { ms, native: await page.evaluate(() => window.__dbFinished.at(-1)) };
    };
    const pinNewest = () => page.getByRole('button', { name: 'Pin tab' }).last().click();
    const unpinAll = async () => {
      while ((await page.getByRole('button', { name: 'Unpin tab' }).count()) > 0) await page.getByRole('button', { name: 'Unpin tab' }).first().click();
    };
    const none = [];
    const kept = [];
    const nativeNone = [];
    const nativeKept = [];
    const loads = [];
    for (let i = 0; i < runs + 1; i++) {
      await unpinAll();
      await runToNewTab(); // replaces what was unpinned: nothing else open
      const a = await runToNewTab();
      for (let k = 0; k < openResults; k++) {
        await pinNewest();
        await runToNewTab();
      }
      const b = await runToNewTab();
      loads.push(loadavg()[0]);
      console.error(`open results round ${i}: none ${a.ms.toFixed(0)} ms (native ${a.native}), ${openResults} pinned ${b.ms.toFixed(0)} ms (native ${b.native})`);
      if (i === 0) continue;
      none.push(a.ms);
      kept.push(b.ms);
      nativeNone.push(a.native);
      nativeKept.push(b.native);
    }
    await unpinAll();
    await runToNewTab();
    report.push(
      `Run to the new result's tab drawn, SELECT * FROM the 14-column table, ${runs} runs in turn (load ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}): ` +
        `no other result open median ${median(none).toFixed(0)} ms (p95 ${p95(none).toFixed(0)}, native ${median(nativeNone)} ms); ` +
        `${openResults} more results pinned open median ${median(kept).toFixed(0)} ms (p95 ${p95(kept).toFixed(0)}, native ${median(nativeKept)} ms)`,
    );
  }

  // A statement sent right after another's first page waits for that result to be read on to its
  // cap (the earlier statement's own transaction ends first), beside the same statement sent once
  // the reading ended, in turn.
  for (const cap of [null, 100000]) {
    const after = [];
    const alone = [];
    const loads = [];
    for (let i = 0; i < runs + 1; i++) {
      const t = await page.evaluate(
        async ([sid, accountId, maxRows]) => {
          const exec = (stmt) =>
            window.__BREVANE__.invoke('db_execute', { args: { sessionId: sid, accountId, stmts: [stmt], opts: maxRows ? { maxRows } : {}, consoleId: null } });
          const idle = () =>
            new Promise((resolve) => {
              const poll = async () => ((await window.__BREVANE__.invoke('db_tx_state', { sessionId: sid, accountId })) === 'idle' ? resolve() : setTimeout(poll, 20));
              poll();
            });
          const [first] = await exec('select * from big_rentals');
          let t0 = performance.now();
          await exec('select 1');
          const right = performance.now() - t0;
          await window.__BREVANE__.invoke('db_close_result', { sessionId: sid, accountId, resultId: first.resultId });
          const [second] = await exec('select * from big_rentals');
          await idle();
          t0 = performance.now();
          await exec('select 1');
          const later = performance.now() - t0;
          await window.__BREVANE__.invoke('db_close_result', { sessionId: sid, accountId, resultId: second.resultId });
          return [right, later];
        },
        [sessionId, ACCOUNT_ID, cap],
      );
      loads.push(loadavg()[0]);
      if (i === 0) continue;
      after.push(t[0]);
      alone.push(t[1]);
    }
    report.push(
      `select 1 invoked from the page, ${runs} runs in turn (load ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}): right after the first page of SELECT * FROM the 14-column table (${cap ? `row cap ${cap.toLocaleString('en')}` : 'default row cap'}) median ${median(after).toFixed(0)} ms (p95 ${p95(after).toFixed(0)}); ` +
        `once that result was read to its cap median ${median(alone).toFixed(0)} ms (p95 ${p95(alone).toFixed(0)})`,
    );
  }

  if (!only) {
  // The first 500 rows through the shell's transport, the session open, taking turns with a connected psql.
  {
    const viaShell = [];
    const viaPsql = [];
    const big = 'select * from big_rentals';
    for (let i = 0; i < runs + 1; i++) {
      const shell = await page.evaluate(
        async ([sid, accountId, stmt]) => {
          const t0 = performance.now();
          const [r] = await window.__BREVANE__.invoke('db_execute', { args: { sessionId: sid, accountId, stmts: [stmt], opts: {}, consoleId: null } });
          const ms = performance.now() - t0;
          if (r.rows.length < 500) throw new Error(`only ${r.rows.length} rows in the first page`);
          await window.__BREVANE__.invoke('db_close_result', { sessionId: sid, accountId, resultId: r.resultId });
          return ms;
        },
        [sessionId, ACCOUNT_ID, big],
      );
      const own = await connectedPsqlFirstRows(pg.port, big, `${big} limit 1`, 500);
      if (i === 0) continue;
      viaShell.push(shell);
      viaPsql.push(own);
    }
    report.push(
      `first 500 rows of the 14-column table, ${runs} runs in turn (${load()}): through the browser shell's transport, session open, median ${median(viaShell).toFixed(1)} ms (p95 ${p95(viaShell).toFixed(1)}); ` +
        `psql already connected (FETCH_COUNT 1000), send to 500th row, median ${median(viaPsql).toFixed(1)} ms (p95 ${p95(viaPsql).toFixed(1)}); ratio ${(median(viaShell) / median(viaPsql)).toFixed(2)}x`,
    );
  }

  // Scrolling the 1,000,000-row result while its pages arrive.
  const grid = page.getByRole('grid');
  await grid.hover();
  await page.evaluate(() => {
    window.__gaps = [];
    window.__loaf = [];
    window.__stop = false;
    let last = performance.now();
    const tick = (t) => {
      window.__gaps.push(t - last);
      last = t;
      if (!window.__stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    try {
      new PerformanceObserver((l) => l.getEntries().forEach((e) => window.__loaf.push(e.duration))).observe({ type: 'long-animation-frame', buffered: false });
    } catch {
      window.__loaf = null;
    }
  });
  const end = Date.now() + scrollSecs * 1000;
  while (Date.now() < end) await page.mouse.wheel(0, 480);
  const frames = await page.evaluate(() => {
    window.__stop = true;
    return { gaps: window.__gaps.slice(1), loaf: window.__loaf };
  });
  const rowsLoaded = await page.getByTestId('db-grid-footer').innerText();
  const gaps = [...frames.gaps].sort((a, b) => a - b);
  report.push(
    `scrolling ${scrollSecs} s: ${gaps.length} frames, p50 ${median(gaps).toFixed(1)} ms, p95 ${p95(gaps).toFixed(1)} ms, longest ${gaps.at(-1).toFixed(1)} ms, over 50 ms: ${gaps.filter((g) => g > 50).length}` +
      (frames.loaf ? `; long animation frames (over 50 ms): ${frames.loaf.length}${frames.loaf.length ? `, longest ${Math.max(...frames.loaf).toFixed(0)} ms` : ''}` : '') +
      `; loaded at the end: ${rowsLoaded.split('\n')[0]}`,
  );

  }

  console.log(`machine load (1/5/15 min): ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  for (const line of report) console.log(line);
} finally {
  await s.close();
  await pg.stop();
}
