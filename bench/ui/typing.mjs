// Typing in the URL field and in a header row's value with a large collection open, by hand and not in
// CI, in the browser shell (headless Chromium): a collection of 1,000 requests
// (10 folders of 100) is saved into the active workspace and opened in the
// tree with every folder expanded, one of its requests is opened in a tab,
// and text is typed into its URL field key by key. Each key is timed from the
// key press to the next animation frame after the field shows it, with the
// renderer's script time over the same stretch (the DevTools protocol's
// Performance metrics); a plain input added to the same page is typed into
// the same way, as the floor. The machine's load (/proc/loadavg) is printed
// beside each figure, read when its case ends.
// A variable's value in an environment of 200 variables, brought in as a
// Postman environment file through the Import dialog, and one on the
// Variables tab of a Postman collection of as many, are typed into too.
// Usage: node bench/ui/typing.mjs <path to brevane> [--keys N] [--requests N] [--variables N] [--profile out.cpuprofile | --trace out.json] [--profile-field url|header|environment|collection]
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { median, option, p95, programPath } from '../args.mjs';

const here = import.meta.dirname;
const bin = programPath();
process.env.BREVANE_BIN = bin;
const keys = Number(option('--keys', '60'));
const requests = Number(option('--requests', '1000'));
const variables = Number(option('--variables', '200'));
const profileOut = option('--profile', '');
const profileField = option('--profile-field', 'url');
const traceOut = option('--trace', '');
const { ACCOUNT_ID, openWorkbench } = await import(resolve(here, '../../tests/e2e/support.mjs'));
const { mainThreadByKind, profileOf, selfTimes, traceOf } = await import(resolve(here, 'harness.mjs'));

const session = await openWorkbench({ name: 'bench-typing' });
const { page } = session;
const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
try {
  let workspace;
  for (let i = 0; i < 100 && !workspace; i++) {
    [workspace] = await invoke('load_workspaces', { accountId: ACCOUNT_ID });
    if (!workspace) await new Promise((r) => setTimeout(r, 100));
  }
  const items = [];
  const folders = ['big'];
  const add = (id, parentId, kind, sortOrder, data) => items.push({ id, workspaceId: workspace.id, parentId, kind, name: id, sortOrder, data });
  add('big', null, 'folder', 0, { auth: { authType: 'none' } });
  const perFolder = 100;
  for (let f = 0; f < Math.ceil(requests / perFolder); f++) {
    add(`big-f${f}`, 'big', 'folder', f, { auth: { authType: 'inherit' } });
    folders.push(`big-f${f}`);
    for (let r = 0; r < perFolder && f * perFolder + r < requests; r++)
      add(`big-f${f}-r${r}`, `big-f${f}`, 'http', r, { method: 'GET', url: `https://api.example.com/{{base}}/${f}/${r}`, headers: [{ key: 'Accept', value: '*/*', enabled: true }] });
  }
  for (let i = 0; i < items.length; i += 1000) await invoke('save_items', { args: items.slice(i, i + 1000) });
  await page.evaluate(
    ([key, list]) => {
      const rec = JSON.parse(localStorage.getItem(key) ?? '{"state":{},"version":2}');
      rec.state.collectionExpandedIds = list;
      localStorage.setItem(key, JSON.stringify(rec));
    },
    [`brevane-ui_${ACCOUNT_ID}`, folders],
  );
  await page.reload();
  await page.locator('[role="tree"]').getByText('big-f0-r3', { exact: true }).click({ timeout: 60000 });
  const url = page.getByLabel('URL', { exact: true });
  await url.waitFor();

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const scriptTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ScriptDuration').value * 1000;
  // Waits until the page is at rest: its script time grows by less than 3 ms in 300 ms, twice in a
  // row; on a busy machine it gives up after 15 s and says so.
  const settle = async () => {
    let calm = 0;
    let step = 0;
    let last = await scriptTime();
    const until = Date.now() + 15000;
    while (calm < 2) {
      if (Date.now() > until) {
        console.log(`note: the page did not come to rest within 15 s (last 300 ms: ${step.toFixed(1)} ms of script)`);
        break;
      }
      await new Promise((r) => setTimeout(r, 300));
      const now = await scriptTime();
      step = now - last;
      calm = step < 3 ? calm + 1 : 0;
      last = now;
    }
  };

  // One key: pressed through the protocol, timed in the page from the key
  // event to the frame after the field's value changed. Beside that, where the
  // time went: the key's wait for the page's thread (its time stamp until its
  // first listener runs), until its handlers are done (the end of its input
  // event), from there until the next frame begins (the frame clock's phase:
  // a frame starts on the clock's tick, not when a key is done), and whether
  // the key was shown in a later frame than that first one (a frame missed
  // because of the page's own work after the key).
  const typeInto = async (selector, n) => {
    const wall = [];
    const script = [];
    const handled = [];
    const phase = [];
    let late = 0;
    await page.focus(selector);
    await page.keyboard.press('End');
    await settle();
    // Event Timing reports only the interactions of 16 ms or more (its floor): the keys that missed a frame.
    await page.evaluate(() => {
      window.__benchSlow = new Map();
      window.__benchObserver?.disconnect();
      window.__benchObserver = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (e.interactionId) window.__benchSlow.set(e.interactionId, Math.max(e.duration, window.__benchSlow.get(e.interactionId) ?? 0));
      });
      window.__benchObserver.observe({ type: 'event', durationThreshold: 16 });
    });
    for (let i = 0; i < n; i++) {
      const ch = 'abcdefghijklmnopqrstuvwxyz'[i % 26];
      // Armed before the key is sent, so the key cannot arrive ahead of the listener.
      await page.evaluate((sel) => {
        window.__benchKey = new Promise((done, fail) => {
          // Read anew each frame: a save landing mid-run may draw the field again.
          const text = () => {
            const el = document.querySelector(sel);
            return el ? (el.value ?? el.textContent) : null;
          };
          const before = text();
          const armedAt = performance.now();
          let pressed = 0;
          // When the key's handlers were done (its input event has bubbled to the window), and the
          // time of the first frame to begin after that.
          let handledAt = 0;
          let firstFrame = 0;
          // The event's own time stamp, as Event Timing counts it: the key's wait for the page's
          // thread is part of what the user feels.
          const onKey = (e) => (pressed = e.timeStamp);
          window.addEventListener('keydown', onKey, { capture: true, once: true });
          const onInput = () => {
            if (handledAt) return;
            handledAt = performance.now();
            requestAnimationFrame((t) => (firstFrame = t));
          };
          window.addEventListener('input', onInput);
          // The first frame whose animation callbacks see the new text is the frame that shows the
          // key; a message posted from there runs once that frame is drawn (style, layout, paint).
          const drawn = new MessageChannel();
          let shownFrame = 0;
          drawn.port1.onmessage = () => {
            window.removeEventListener('input', onInput);
            // A field that sends no input event to the window: its key counts as handled in the frame that shows it.
            const end = handledAt || shownFrame;
            done({ wall: performance.now() - pressed, handled: end - pressed, phase: (firstFrame || shownFrame) - end, late: !!firstFrame && shownFrame > firstFrame });
          };
          const look = (t) => {
            if (performance.now() - (pressed || armedAt) > 10000) return fail(new Error(`${sel}: no key shown within 10 s`));
            if (pressed && text() !== before) {
              shownFrame = t ?? performance.now();
              drawn.port2.postMessage(0);
            } else requestAnimationFrame(look);
          };
          look();
        });
      }, selector);
      const s0 = await scriptTime();
      await page.keyboard.type(ch);
      const key = await page.evaluate(() => window.__benchKey);
      wall.push(key.wall);
      handled.push(key.handled);
      phase.push(key.phase);
      if (key.late) late++;
      script.push((await scriptTime()) - s0);
    }
    const slow = await page.evaluate(() => [...window.__benchSlow.values()]);
    // A burst, as a fast typist types: every key sent at once, timed until the field shows them all.
    await settle();
    const burst = 'thequickbrownfoxjumpsoverthelazydog';
    const s0 = await scriptTime();
    const t0 = Date.now();
    await page.keyboard.type(burst);
    await page.waitForFunction(([sel, text]) => (document.querySelector(sel).value ?? document.querySelector(sel).textContent).includes(text), [selector, burst]);
    const burstMs = (Date.now() - t0) / burst.length;
    const burstScript = ((await scriptTime()) - s0) / burst.length;
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    return { wall, script, handled, phase, late, slow, burstMs, burstScript, load };
  };

  // The URL field is a single-line code field or an input; either way it carries the label.
  const urlSelector = await url.evaluate((el) => {
    el.setAttribute('data-bench-url', '1');
    return '[data-bench-url="1"]';
  });
  const fmt = (list) => `${median(list).toFixed(1)} ms, p95 ${p95(list).toFixed(1)} ms`;
  // `--trace` records a Chromium trace of the typing in the field `--profile-field` names and sums
  // the renderer main thread's top-level work by kind (script, style, layout, paint and the rest).
  const traceTyping = async (field, selector) => {
    const { result, events } = await traceOf(cdp, () => typeInto(selector, keys));
    writeFileSync(traceOut, JSON.stringify({ traceEvents: events }));
    console.log(`main thread while typing ${keys} keys and a burst in the ${field} field (per key of ${keys + 35}):`);
    for (const [k, v] of mainThreadByKind(events, 'keydown')) console.log(`  ${(v.ms / (keys + 35)).toFixed(2).padStart(7)} ms  ${k} (${v.n})`);
    // The frame clock: how long each key waited for the next main-thread frame to begin, and how long
    // that frame's own work took. Frames begin on the clock's ticks, so the wait spreads over a
    // whole tick's length whatever the page does: that is most of a plain input's key to frame.
    const frames = events
      .filter((e) => e.name === 'WebFrameWidgetImpl::BeginMainFrame' && e.ph === 'X')
      .map((e) => ({ at: e.ts / 1000, ms: (e.dur ?? 0) / 1000 }))
      .sort((a, b) => a.at - b.at);
    const waits = [];
    for (const e of events)
      if (e.name === 'EventDispatch' && e.args?.data?.type === 'keydown') {
        const next = frames.find((f) => f.at > e.ts / 1000);
        if (next) waits.push(next.at - e.ts / 1000);
      }
    if (frames.length && waits.length) {
      console.log(`  key event to the next frame's start: ${fmt(waits)} (max ${Math.max(...waits).toFixed(1)} ms)`);
      console.log(`  a frame's main-thread work: ${fmt(frames.map((f) => f.ms))}`);
    }
    return result;
  };
  // `--profile` records the field named by `--profile-field` (url, header, environment, collection).
  const typeCase = async (field, selector) => {
    if (traceOut && profileField === field) return traceTyping(field, selector);
    if (!profileOut || profileField !== field) return typeInto(selector, keys);
    const { result, profile } = await profileOf(cdp, () => typeInto(selector, keys));
    writeFileSync(profileOut, JSON.stringify(profile));
    console.log(`self time while typing in the ${field} field:`);
    for (const [k, v] of selfTimes(profile)) console.log(`  ${v.toFixed(0).padStart(6)} ms  ${k}`);
    return result;
  };
  const inUrl = await typeCase('url', urlSelector);
  // A header row's value: the request's own "Accept" row on the Headers tab.
  await page.getByRole('tab', { name: /^Headers/ }).click();
  const headerSelector = '[role="table"][aria-label="HEADERS"] [aria-label="HEADERS value"]';
  await page.locator(headerSelector).first().waitFor();
  // Whether typing replaced the field (a new element per key would be a fault of its own).
  await page.evaluate((sel) => (window.__benchHeader = document.querySelector(sel)), headerSelector);
  const inHeader = await typeCase('header', headerSelector);
  if (!(await page.evaluate((sel) => window.__benchHeader === document.querySelector(sel), headerSelector)))
    console.log('note: the header field was drawn anew while typing');

  // Whether a variable table holds all `n` variables: a table that draws the rows in sight says how
  // many it has (aria-rowcount, its header row included); one that draws every row has them all.
  const hasRows = ([table, field, n]) =>
    Number(document.querySelector(table)?.getAttribute('aria-rowcount') ?? 0) > n || document.querySelectorAll(field).length >= n;
  // A variable's value in an environment of many variables, imported as a user brings one.
  const dir = mkdtempSync(join(tmpdir(), 'bench-typing-'));
  const envFile = join(dir, 'bench.postman_environment.json');
  writeFileSync(envFile, JSON.stringify({ name: 'Bench env', values: Array.from({ length: variables }, (_, i) => ({ key: `var_${i}`, value: `value ${i}`, enabled: true })) }));
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('dialog').getByRole('button', { name: /^Postman/ }).click()]);
  await chooser.setFiles(envFile);
  await page.getByRole('dialog').getByText('Import finished').waitFor();
  rmSync(dir, { recursive: true, force: true });
  await page.getByRole('dialog').getByRole('button', { name: 'Done' }).click();
  await page.getByRole('button', { name: 'Environments' }).first().click();
  await page.getByText('Bench env').first().click();
  const envSelector = '[data-testid="environment-editor"] [aria-label="Variable value"]';
  await page.waitForFunction(hasRows, ['[aria-label="Environment variables"]', envSelector, variables], { timeout: 120000 });
  const inEnv = await typeCase('environment', envSelector);

  // A variable's value on the Variables tab of a collection of as many variables, imported from a Postman collection.
  const colDir = mkdtempSync(join(tmpdir(), 'bench-typing-'));
  const colFile = join(colDir, 'bench.postman_collection.json');
  writeFileSync(
    colFile,
    JSON.stringify({
      info: { name: 'Bench vars', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
      item: [{ name: 'Ping', request: { method: 'GET', url: '{{var_1}}/ping' } }],
      variable: Array.from({ length: variables }, (_, i) => ({ key: `var_${i}`, value: `value ${i}`, type: 'string' })),
    }),
  );
  await page.getByRole('button', { name: 'Collections' }).first().click();
  await page.getByRole('button', { name: 'Import', exact: true }).click();
  const [colChooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('dialog').getByRole('button', { name: /^Postman/ }).click()]);
  await colChooser.setFiles(colFile);
  // The new collection comes after the large one, below the rows drawn: the tree is scrolled to its end.
  const benchVars = page.locator('[role="tree"]').getByText('Bench vars', { exact: true });
  for (let i = 0; i < 100 && !(await benchVars.count()); i++) {
    await page.locator('[role="tree"]').evaluate((el) => {
      for (let e = el; e; e = e.parentElement) if (e.scrollHeight > e.clientHeight + 1) e.scrollTop = e.scrollHeight;
      for (const e of el.querySelectorAll('*')) if (e.scrollHeight > e.clientHeight + 1) e.scrollTop = e.scrollHeight;
    });
    await new Promise((r) => setTimeout(r, 100));
  }
  await benchVars.click({ timeout: 60000 });
  rmSync(colDir, { recursive: true, force: true });
  await page.getByRole('tab', { name: /Variables/ }).first().click();
  const colSelector = '[aria-label="Collection variables"] [aria-label="Value"]';
  await page.waitForFunction(hasRows, ['[aria-label="Collection variables"]', colSelector, variables], { timeout: 120000 });
  const inCollection = await typeCase('collection', colSelector);

  await page.evaluate(() => {
    const input = document.createElement('input');
    input.id = 'bench-plain';
    input.style.cssText = 'position:fixed;left:0;bottom:0;z-index:99999';
    document.body.appendChild(input);
  });
  const inPlain = await typeInto('#bench-plain', keys);

  // Each field's figures with the plain input's of the same run beside them: what the plain input
  // takes is the browser's share (its frame clock and drawing), the rest is the page's.
  const row = (name, v, bare, load) => console.log(`${name.padEnd(64)} ${v.padEnd(26)} ${`plain input ${bare}`.padEnd(38)} load ${load}`);
  const fields = [
    ['URL field', inUrl],
    ['header value', inHeader],
    ['environment value', inEnv],
    ['collection variable value', inCollection],
    ['plain input', inPlain],
  ];
  console.log(`typing bench: ${keys} keys, ${requests} requests in the open tree, ${variables} variables in the environment`);
  for (const [name, m] of fields) {
    row(`${name}: key press to frame drawn (median, p95)`, fmt(m.wall), fmt(inPlain.wall), m.load);
    row(`${name}: key press to its handlers done (median, p95)`, fmt(m.handled), fmt(inPlain.handled), m.load);
    row(`${name}: handlers done to the next frame's start (median, p95)`, fmt(m.phase), fmt(inPlain.phase), m.load);
    row(`${name}: keys shown after the first frame that followed them`, `${m.late} of ${keys}`, `${inPlain.late} of ${keys}`, m.load);
    const slow = (x) => `${x.slow.length} of ${keys}${x.slow.length ? `, max ${Math.max(...x.slow)} ms` : ''}`;
    row(`${name}: keys of 16 ms or more (Event Timing)`, slow(m), slow(inPlain), m.load);
    row(`${name}: script time per key (median, p95)`, fmt(m.script), fmt(inPlain.script), m.load);
  }
  for (const [name, m] of fields)
    row(`35-key burst, per key: ${name}`, `${m.burstMs.toFixed(1)} ms (script ${m.burstScript.toFixed(1)} ms)`, `${inPlain.burstMs.toFixed(1)} ms`, m.load);
} finally {
  await session.close();
}
