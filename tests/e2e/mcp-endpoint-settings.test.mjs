// The "AI access (MCP)" dialog in the real program's browser shell: turn the
// endpoint on, copy the token, change the port while it runs, register and
// remove it with a stand-in `claude` on PATH, with screenshots in both themes
// (artifacts/).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, CHROMIUM, animationsSettled, freePort, missing, openWorkbench, themeShot, toggleTheme, waitUntil } from './support.mjs';

const skip = missing('Chromium', CHROMIUM) ?? missing('the brevane program (set BREVANE_BIN)', BIN);
const ARTIFACTS = join(import.meta.dirname, 'artifacts');

// Records each argument on a line of its own and answers as the file `mode` says.
const STAND_IN = `#!/bin/sh
dir="\${0%/*}"
mode=
read -r mode < "$dir/mode" 2>/dev/null
for a in "$@"; do printf '%s\\n' "$a"; done >> "$dir/calls"
echo --- >> "$dir/calls"
case "$mode" in
  exists) echo "MCP server brevane Already Exists in user config" >&2; exit 1 ;;
  missing) echo "No MCP server found with name: brevane" >&2; exit 1 ;;
  *) exit 0 ;;
esac
`;

describe('AI access dialog', { skip: skip ?? false }, () => {
  let s;
  let bin;
  before(async () => {
    await mkdir(ARTIFACTS, { recursive: true });
    bin = await mkdtemp(join(tmpdir(), 'brevane-claude-'));
    await writeFile(join(bin, 'claude'), STAND_IN);
    await chmod(join(bin, 'claude'), 0o755);
    s = await openWorkbench({ name: 'mcp-settings', env: { PATH: `${bin}:${process.env.PATH}` } });
  });
  after(async () => {
    await s?.close();
    await rm(bin, { recursive: true, force: true });
  });

  const invoke = (cmd, args = {}) => s.page.evaluate(([c, a]) => window.__BREVANE__.invoke(c, a), [cmd, args]);
  const dialog = () => s.page.getByRole('dialog', { name: 'AI access (MCP)' });
  const calls = async () => (await readFile(join(bin, 'calls'), 'utf8').catch(() => '')).split('---\n').filter(Boolean).map((c) => c.trim().split('\n'));
  const notice = (text) => s.page.getByText(text, { exact: true }).waitFor({ timeout: 10000 });

  // Both themes, each once its colour transitions have ended.
  const settled = () => animationsSettled(s.page);
  async function shots(base) {
    await settled();
    const first = await themeShot(s.page, ARTIFACTS, base);
    await toggleTheme(s.page);
    await waitUntil('the other theme', async () => (await s.page.evaluate(() => document.documentElement.getAttribute('data-theme'))) !== first, 5000);
    await settled();
    await themeShot(s.page, ARTIFACTS, base);
    await toggleTheme(s.page);
    await settled();
  }

  it('turns the endpoint on, copies the token and moves it to another port', async () => {
    const { page } = s;
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('menuitem', { name: 'AI access (MCP)…' }).click();
    const d = dialog();
    await d.getByText('Off — Claude Code and other MCP clients can’t reach Brevane.').or(d.getByText("Off — Claude Code and other MCP clients can't reach Brevane.")).waitFor();
    // The caption and the port come with the same first status.
    assert.equal(await d.getByLabel('Port').inputValue(), '4630');
    assert.equal(await d.getByRole('button', { name: 'Add to Claude Code' }).isDisabled(), true);

    const first = await freePort();
    await d.getByLabel('Port').fill(String(first));
    await d.getByRole('button', { name: 'Apply' }).click();
    // Another program holds the port: the start fails, the switch stays off.
    const holder = createServer();
    await new Promise((r) => holder.listen(first, '127.0.0.1', r));
    await d.getByLabel('Enable AI access').click();
    await d.getByRole('alert').filter({ hasText: `failed to bind 127.0.0.1:${first}:` }).waitFor();
    await d.getByText(new RegExp(`^failed to bind 127\\.0\\.0\\.1:${first}: .*\\(os error \\d+\\)$`)).last().waitFor();
    assert.equal(await d.getByLabel('Enable AI access').isChecked(), false);
    await shots('mcp-settings-port-taken');
    await new Promise((r) => holder.close(r));
    await d.getByLabel('Enable AI access').click();
    await d.getByText(new RegExp(`^Running on http://127\\.0\\.0\\.1:${first} · \\d+ tools$`)).waitFor();
    await shots('mcp-settings-running');

    // The token: masked, revealed on request, copied whole.
    const token = await invoke('mcp_get_token');
    assert.equal(await d.getByTestId('mcp-token').textContent(), '•••• •••• •••• ••••');
    assert.ok(!(await d.locator('pre').first().textContent()).includes(token));
    await d.getByRole('button', { name: 'Copy token' }).click();
    await notice('Copied to clipboard.');
    assert.equal(await invoke('plugin:clipboard-manager|read_text'), token);
    // The connect command shows the mask, and its Copy gives the real token.
    await d.getByRole('button', { name: 'Copy', exact: true }).first().click();
    const command = `claude mcp add --transport http --scope user brevane http://127.0.0.1:${first}/mcp --header "Authorization: Bearer ${token}"`;
    await waitUntil('the command on the clipboard', async () => (await invoke('plugin:clipboard-manager|read_text')) === command, 5000);
    await d.getByRole('button', { name: 'Reveal' }).click();
    assert.equal(await d.getByTestId('mcp-token').textContent(), token);

    const second = await freePort();
    await d.getByLabel('Port').fill(String(second));
    await d.getByRole('button', { name: 'Apply' }).click();
    await d.getByText(new RegExp(`^Running on http://127\\.0\\.0\\.1:${second} · \\d+ tools$`)).waitFor();
    const status = await invoke('mcp_status');
    assert.equal(status.url, `http://127.0.0.1:${second}/mcp`);

    await d.getByLabel('Port').fill('80');
    await d.getByRole('button', { name: 'Apply' }).click();
    await d.getByText('Port must be between 1024 and 65535.').waitFor();
  });

  it('registers and removes the endpoint with the command-line tool and shows its refusals', async () => {
    const d = dialog();
    const token = await invoke('mcp_get_token');
    const { requestedPort } = await invoke('mcp_status');
    await d.getByRole('button', { name: 'Add to Claude Code' }).click();
    await notice('Added Brevane to Claude Code.');
    assert.deepEqual((await calls()).at(-1), [
      'mcp', 'add', '--transport', 'http', '--scope', 'user', 'brevane', `http://127.0.0.1:${requestedPort}/mcp`, '--header', `Authorization: Bearer ${token}`,
    ]);
    await d.getByRole('button', { name: 'Remove from Claude Code' }).click();
    await notice('Removed Brevane from Claude Code.');
    assert.deepEqual((await calls()).at(-1), ['mcp', 'remove', 'brevane', '--scope', 'user']);

    await writeFile(join(bin, 'mode'), 'exists');
    await d.getByRole('button', { name: 'Add to Claude Code' }).click();
    await d.getByRole('alert').filter({ hasText: 'Brevane is already registered with Claude Code for this scope.' }).waitFor();
    await shots('mcp-settings-refused');
    await writeFile(join(bin, 'mode'), 'missing');
    await d.getByRole('button', { name: 'Remove from Claude Code' }).click();
    await d.getByRole('alert').filter({ hasText: 'Brevane is not registered with Claude Code for the `user` scope.' }).waitFor();

    await d.getByLabel('Enable AI access').click();
    await d.getByText('Off — Claude Code and other MCP clients can’t reach Brevane.').or(d.getByText("Off — Claude Code and other MCP clients can't reach Brevane.")).waitFor();
    assert.equal((await invoke('mcp_status')).enabled, false);
    assert.deepEqual(s.page.errors, []);
  });
});
