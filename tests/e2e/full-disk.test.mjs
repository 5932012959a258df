// The data folder on a small tmpfs that is then filled to the last page, as a
// full disk: a new collection that cannot be stored leaves the tree again and
// the user is told so, and a request sent then says that its history entry
// was not stored. Needs root for the mount; run by hand as another user it is
// skipped with a message.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { closeSync, mkdtempSync, openSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, openSignedIn, shownPane, workspaceReady } from './support.mjs';

const notRoot = process.getuid?.() === 0 ? null : 'mounting the small tmpfs needs root';
const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN) ?? notRoot;
if (notRoot) console.log(`# full-disk tests skipped: ${notRoot}`);

describe('a full data folder', { skip: skip ?? false }, () => {
  let mount;
  let outside;
  let session;
  let page;
  const filler = () => join(mount, 'filler');

  /** Writes until the tmpfs has no page left. */
  function fill() {
    const fd = openSync(filler(), 'a');
    try {
      for (const size of [1 << 20, 1 << 16, 4096, 512]) {
        const chunk = Buffer.alloc(size, 0x5a);
        for (;;) {
          try {
            writeSync(fd, chunk);
          } catch (err) {
            if (err.code === 'ENOSPC') break;
            throw err;
          }
        }
      }
    } finally {
      closeSync(fd);
    }
  }

  const peer = createServer((req, res) => {
    peer.seen = (peer.seen ?? 0) + 1;
    res.end('ok');
  });

  before(async () => {
    await new Promise((r) => peer.listen(0, '127.0.0.1', r));
    mount = mkdtempSync(join(tmpdir(), 'brevane-e2e-full-disk-'));
    outside = mkdtempSync(join(tmpdir(), 'brevane-e2e-full-disk-files-'));
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=48m,mode=0700', 'tmpfs', mount]);
    session = await openSignedIn({ env: { XDG_DATA_HOME: mount } });
    page = session.page;
    await workspaceReady(page);
  });
  after(async () => {
    await session?.close();
    peer.close();
    if (mount) {
      try {
        execFileSync('umount', ['-l', mount]);
      } catch {}
      rmSync(mount, { recursive: true, force: true });
    }
    if (outside) rmSync(outside, { recursive: true, force: true });
  });

  it('a new collection that cannot be stored is not shown, and the user is told', { timeout: 60000 }, async () => {
    const tree = page.getByRole('tree', { name: 'Collections' });
    fill();
    try {
      await page.getByRole('button', { name: 'New collection' }).click();
      const alert = page.getByRole('alert').filter({ hasText: 'was not stored' });
      await alert.waitFor({ timeout: 20000 });
      assert.match(await alert.innerText(), /The collection "New Collection" was not stored: .*(disk is full|no space).*Nothing was added\./i);
      assert.equal(await tree.getByText('New Collection', { exact: true }).count(), 0);
      // A request sent now is answered, and its history entry is said not to be stored.
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'New request' }).click();
      await shownPane(page).getByLabel('URL', { exact: true }).fill(`http://127.0.0.1:${peer.address().port}/full`);
      await page.keyboard.press('Control+Enter');
      const history = page.getByRole('alert').filter({ hasText: 'not stored in history' });
      await history.waitFor({ timeout: 20000 });
      assert.match(await history.innerText(), /This request was not stored in history: .*(disk is full|no space)/i);
      assert.ok(peer.seen > 0, 'the request was sent all the same');

      // An import says the first cause once, not a missing parent for every request below the folder.
      const file = join(outside, 'orders.postman_collection.json');
      writeFileSync(file, JSON.stringify({
        info: { name: 'Full Disk Import', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
        item: [{ name: 'Orders', item: Array.from({ length: 50 }, (_, i) => ({ name: `Order ${i}`, request: { method: 'GET', url: `http://127.0.0.1:9/${i}` } })) }],
      }));
      await page.getByRole('button', { name: 'Import', exact: true }).click();
      const dialog = page.getByRole('dialog');
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), dialog.getByRole('button', { name: /^Postman/ }).click()]);
      await chooser.setFiles(file);
      const summary = page.getByTestId('import-summary');
      await summary.waitFor({ timeout: 20000 });
      const said = await summary.innerText();
      assert.doesNotMatch(said, /FOREIGN KEY/);
      assert.equal(said.match(/disk is full|no space/gi)?.length, 2, said);
      assert.match(said, /Import stopped/);
      assert.match(said, /51 more items were not stored/);
      await dialog.getByRole('button', { name: 'Done' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await tree.getByText('Full Disk Import', { exact: true }).count(), 0);
    } finally {
      rmSync(filler(), { force: true });
    }
    // With room again, a new collection is stored and shown.
    await page.getByRole('button', { name: 'New collection' }).click();
    await tree.getByText('New Collection', { exact: true }).waitFor({ timeout: 20000 });
  });
});
