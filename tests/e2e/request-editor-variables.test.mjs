// Variables in every field of the HTTP request editor, in the real program's
// browser shell: with an environment chosen, each kind of field (the URL,
// query and path parameters, headers, form and URL-encoded rows, the bearer
// token and the basic username and password) colours a {{reference}} by
// where it resolves, offers the names after "{{", and peeks at a
// reference's value on hover; the body editor marks references and completes
// them; the Docs tab renders the request's facts and the variables, alone or
// beside its source. Screenshots of the fields in both themes go to artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { BIN, CHROMIUM, missing, openWorkbench, shownPane, themeShot, toggleTheme, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const HOST = '127.0.0.1:9';

describe('variables in the request editor', { skip: skip ?? false }, () => {
  let session;
  let page;

  const module = (label) => page.getByRole('navigation', { name: 'Sidebar modules' }).getByRole('button', { name: label, exact: true }).click();
  const editorTab = (name) => page.getByRole('tablist').filter({ hasText: 'Params' }).getByRole('tab', { name: new RegExp(`^${name}`) }).click();
  const peek = () => page.getByTestId('variable-peek');

  // Hovers an element's middle and waits for the peek to show the value.
  const peekAt = async (target, value) => {
    // A code editor draws its lines anew as it settles: ask again until the mark stands.
    // A redraw under a resting mouse ends the hover, so hover again until the peek stands.
    await waitUntil('the peek', async () => {
      let box = null;
      for (let i = 0; i < 50 && !box; i++) box = await target.first().boundingBox();
      assert.ok(box, 'the reference is drawn');
      await page.mouse.move(2, 2);
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      return peek()
        .waitFor({ timeout: 3000 })
        .then(() => true)
        .catch(() => false);
    }, 30000);
    assert.equal(await page.getByTestId('variable-peek-scope').innerText(), 'Environment · Local');
    assert.equal(await peek().getByLabel('Value').first().inputValue(), value);
    await page.mouse.move(2, 2);
    await peek().waitFor({ state: 'hidden', timeout: 15000 });
  };

  // One variable-aware text field: highlighting, completion after "{{", peek.
  const checkField = async (what, field) => {
    // The field's overlay is its sibling under the input's own box.
    const overlay = field.locator('xpath=..').getByTestId('variable-overlay');
    await field.fill('a{{host}}b{{nowhere}}');
    assert.equal(await overlay.locator('[data-var-name="host"]').getAttribute('data-var-class'), 'resolved', what);
    assert.equal(await overlay.locator('[data-var-name="nowhere"]').getAttribute('data-var-class'), 'unresolved', what);

    await field.fill('');
    await field.click();
    await field.pressSequentially('x{{ho');
    const list = page.getByRole('listbox', { name: 'Variable suggestions' });
    await list.getByRole('option', { name: /^host/ }).waitFor({ timeout: 15000 });
    await field.press('Enter');
    assert.equal(await field.inputValue(), 'x{{host}}', what);
    await list.waitFor({ state: 'hidden' });

    await peekAt(overlay.locator('[data-var-name="host"]'), HOST);
  };

  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    session = await openWorkbench({ name: 'editor-variables' });
    page = session.page;
    await module('Environments');
    await page.getByRole('button', { name: 'New environment' }).click();
    const editor = shownPane(page).getByTestId('environment-editor');
    await editor.getByLabel('Environment name').fill('Local');
    await editor.getByLabel('Variable name').nth(0).fill('host');
    await editor.getByLabel('Variable value').nth(0).fill(HOST);
    await editor.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('list', { name: 'Environments' }).getByRole('listitem', { name: 'Local' }).waitFor();
    await page.getByRole('button', { name: 'Select environment' }).click();
    await page.getByRole('menuitem', { name: 'Local' }).click();
    await page.getByRole('list', { name: 'Environments' }).getByLabel('Active environment').waitFor();
    await page.getByRole('button', { name: 'New request' }).click();
  });

  after(async () => {
    await session?.close();
  });

  it('highlights, completes and peeks in the URL, parameter, header and form fields', async () => {
    await checkField('URL', shownPane(page).getByLabel('URL', { exact: true }));
    await checkField('query param', page.getByRole('table', { name: 'QUERY PARAMS' }).getByLabel('QUERY PARAMS value').first());
    await shownPane(page).getByLabel('URL', { exact: true }).fill('http://{{host}}/users/:id');
    await checkField('path param', page.getByRole('table', { name: 'PATH PARAMS' }).getByLabel('PATH PARAMS value').first());
    await themeShot(page, ARTIFACTS, 'editor-variables-params');

    await editorTab('Headers');
    const headers = page.getByRole('table', { name: 'HEADERS' });
    await headers.getByLabel('HEADERS key').last().fill('X-Host');
    await checkField('header', headers.getByLabel('HEADERS value').first());
    await themeShot(page, ARTIFACTS, 'editor-variables-headers');

    await editorTab('Body');
    await page.getByLabel('Body type').click();
    await page.getByRole('option', { name: 'Form Data' }).click();
    const form = page.getByRole('table', { name: 'FORM DATA' });
    await form.getByLabel('FORM DATA key').first().fill('note');
    await checkField('form row', form.getByLabel('FORM DATA value').first());
    await page.getByLabel('Body type').click();
    await page.getByRole('option', { name: 'x-www-form-urlencoded' }).click();
    const encoded = page.getByRole('table', { name: 'X-WWW-FORM-URLENCODED' });
    await encoded.getByLabel('X-WWW-FORM-URLENCODED key').first().fill('q');
    await checkField('URL-encoded row', encoded.getByLabel('X-WWW-FORM-URLENCODED value').first());
    assert.deepEqual(page.errors, []);
  });

  it('does the same in the authorization fields, a secret one once revealed', async () => {
    await editorTab('Authorization');
    const type = async (label) => {
      await page.getByLabel('Type', { exact: true }).click();
      await page.getByRole('option', { name: label, exact: true }).click();
    };
    await type('Bearer Token');
    // A secret field starts masked: a password field until revealed.
    assert.equal(await page.getByLabel('Token', { exact: true }).getAttribute('type'), 'password');
    await page.getByRole('button', { name: 'Toggle reveal' }).click();
    await checkField('bearer token', page.getByLabel('Token', { exact: true }));
    await themeShot(page, ARTIFACTS, 'editor-variables-auth');

    await type('Basic Auth');
    await checkField('basic username', page.getByLabel('Username', { exact: true }));
    await page.getByRole('button', { name: 'Toggle reveal' }).click();
    await checkField('basic password', page.getByLabel('Password', { exact: true }));
    assert.deepEqual(page.errors, []);
  });

  it('marks, completes and peeks references in the body editor', async () => {
    await editorTab('Body');
    await page.getByLabel('Body type').click();
    await page.getByRole('option', { name: /^Raw/ }).click();
    const body = shownPane(page).getByTestId('code-editor').first();
    await body.locator('.view-lines').click();
    await page.keyboard.insertText('{"a": "{{host}}", "b": "{{nowhere}}"}');
    const mark = body.locator('.brx-var', { hasText: '{{host}}' });
    await mark.waitFor({ timeout: 15000 });
    await body.locator('.brx-var-unresolved', { hasText: '{{nowhere}}' }).waitFor({ timeout: 15000 });
    await peekAt(mark, HOST);

    // Completing a partial name already followed by "}}" leaves one pair of braces.
    await body.locator('.view-lines').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.press('Enter');
    await page.keyboard.insertText('{{ho}}');
    for (let i = 0; i < 2; i++) await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Control+Space');
    const suggestion = page.locator('.suggest-widget .monaco-list-row', { hasText: 'host' });
    await suggestion.first().waitFor({ timeout: 15000 });
    await page.keyboard.press('Enter');
    await body.locator('.view-line', { hasText: /^\{\{host\}\}$/ }).waitFor({ timeout: 15000 });
    await themeShot(page, ARTIFACTS, 'editor-variables-body');
    assert.deepEqual(page.errors, []);
  });

  it('renders the documentation with the request facts and variables, alone or beside its source', async () => {
    await shownPane(page).getByLabel('URL', { exact: true }).fill('http://{{host}}/docs');
    await editorTab('Docs');
    const preview = shownPane(page).getByTestId('docs-preview');
    await preview.getByText('No content.').waitFor();
    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    await preview.waitFor({ state: 'hidden' });
    const source = shownPane(page).getByTestId('code-editor').first();
    await source.locator('.view-lines').click();
    await page.keyboard.insertText('Sends {{$request.method}} to {{$request.urlFull}} on {{host}}');
    await page.getByRole('button', { name: 'Edit and preview' }).click();
    await preview.getByText(`Sends GET to http://${HOST}/docs on ${HOST}`).waitFor({ timeout: 15000 });
    assert.equal(await source.isVisible(), true);
    await themeShot(page, ARTIFACTS, 'editor-variables-docs');

    // In the other theme, every field once more.
    await toggleTheme(page);
    await themeShot(page, ARTIFACTS, 'editor-variables-docs');
    for (const [tab, shot] of [
      ['Params', 'params'],
      ['Headers', 'headers'],
      ['Authorization', 'auth'],
      ['Body', 'body'],
    ]) {
      await editorTab(tab);
      await themeShot(page, ARTIFACTS, `editor-variables-${shot}`);
    }
    assert.deepEqual(page.errors, []);
  });

  it('keeps the coloured text on the typed text of a URL longer than its field, at its end, its start and after an undo', async () => {
    const url = shownPane(page).getByLabel('URL', { exact: true });
    await url.fill('');
    await url.click();
    await page.keyboard.type(`http://{{host}}/${'{{host}}/segment/'.repeat(8)}end`);
    // The field's scroll position and its overlay's, once both are drawn.
    const offsets = () =>
      url.evaluate(
        (f) =>
          new Promise((done) =>
            requestAnimationFrame(() => requestAnimationFrame(() => done([f.scrollLeft, f.parentElement.querySelector('[data-testid="variable-overlay"]').scrollLeft]))),
          ),
      );
    for (const step of ['End', 'Home', 'End', 'Control+z']) {
      await page.keyboard.press(step);
      const [field, overlay] = await offsets();
      if (step === 'End') assert.ok(field > 0, 'the text scrolls');
      assert.equal(overlay, field, `after ${step}`);
    }
    // The overlay's text is the field's after an undo, and after a composed character (an input method's).
    const texts = () => url.evaluate((f) => [f.value, f.parentElement.querySelector('[data-testid="variable-overlay"]').textContent]);
    const [undone, undoneOverlay] = await texts();
    assert.equal(undoneOverlay, undone, 'after the undo');
    await page.keyboard.press('End');
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: 'か', selectionStart: 1, selectionEnd: 1 });
    await waitUntil('the composition drawn', async () => (await texts())[1] === `${undone}か`, 15000);
    await cdp.send('Input.insertText', { text: '漢' });
    await waitUntil('the composed character drawn', async () => {
      const [field, overlay] = await texts();
      return field === `${undone}漢` && overlay === field;
    }, 15000);
    await cdp.detach();
    assert.deepEqual(page.errors, []);
  });

  it('marks and completes references in the GraphQL query and the body schema, and takes them in a folder\'s bearer token', async () => {
    // The body schema of the request above.
    await editorTab('Body');
    await page.getByLabel('Body type').click();
    await page.getByRole('option', { name: /^Raw/ }).click();
    await page.getByRole('button', { name: 'Scheme', exact: true }).click();
    const completes = async (editor) => {
      await editor.locator('.view-lines').click();
      await page.keyboard.press('Control+End');
      await page.keyboard.press('Enter');
      await page.keyboard.insertText('{{ho}}');
      for (let i = 0; i < 2; i++) await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('Control+Space');
      await page.locator('.suggest-widget .monaco-list-row', { hasText: 'host' }).first().waitFor({ timeout: 15000 });
      await page.keyboard.press('Enter');
      // Outside a string the editor draws each brace apart, so the mark comes in pieces: its name is one of them.
      await editor.locator('.brx-var', { hasText: /^host$/ }).first().waitFor({ timeout: 15000 });
    };
    await completes(shownPane(page).getByTestId('code-editor').filter({ has: page.getByLabel('Body schema') }));

    await page.getByRole('button', { name: 'New', exact: true }).click();
    await page.getByRole('menuitem', { name: 'GraphQL Request', exact: true }).click();
    const query = shownPane(page).getByTestId('code-editor').filter({ has: page.getByLabel('GraphQL query') });
    await completes(query);
    await page.keyboard.insertText(' {{nowhere}}');
    await query.locator('.brx-var-unresolved', { hasText: /^nowhere$/ }).first().waitFor({ timeout: 15000 });
    await themeShot(page, ARTIFACTS, 'editor-variables-graphql');

    await module('Collections');
    await page.getByRole('button', { name: 'New collection' }).click();
    await page.getByRole('tree', { name: 'Collections' }).getByRole('treeitem').filter({ hasText: /^New Collection$/ }).click();
    const overview = page.getByTestId('collection-overview');
    await overview.getByRole('tab', { name: 'Authorization' }).click();
    await overview.getByLabel('Type').click();
    await page.getByRole('option', { name: 'Bearer Token', exact: true }).click();
    const token = overview.getByLabel('Token', { exact: true });
    assert.equal(await token.getAttribute('placeholder'), 'Bearer token');
    assert.equal(await token.getAttribute('type'), 'password');
    await overview.getByRole('button', { name: 'Toggle reveal' }).click();
    await checkField('folder bearer token', token);
    await themeShot(page, ARTIFACTS, 'editor-variables-folder-auth');
    assert.deepEqual(page.errors, []);
  });
});
