// What the two-instance sync tests share: a signed-in instance of the real
// program (its own data folder, keyring and browser) and the tree and
// publish steps both drive.
import { mkdtemp } from 'node:fs/promises';
import { join } from 'node:path';
import { launchBrowser, pageInvoke, shownPane, signInThroughStandIns, signedInEnv, startKeyring, startProgram } from './support.mjs';

/** Starts one instance under `home` and signs it in as `email`; its clean-ups go to `cleanups`. */
export async function startSignedInInstance({ home, stand, label, email, cleanups, viewport }) {
  const dir = await mkdtemp(join(home, `${label}-`));
  const keyring = await startKeyring(dir);
  cleanups.push(() => keyring.stop());
  const env = await signedInEnv(dir, cleanups, stand.env, keyring.env);
  const program = startProgram(env);
  cleanups.push(() => program.stop());
  const b = await launchBrowser();
  cleanups.push(() => b.close());
  const page = await b.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.goto(await program.url);
  await page.getByText('Sign in to Brevane').waitFor({ timeout: 20000 });
  await signInThroughStandIns(page, stand, env, email ? { email } : {});
  return { page, env, label };
}

/** The workspaces of the account the page has signed in. */
export async function accountWorkspaces(page) {
  const accountId = await page.evaluate(() => JSON.parse(localStorage.getItem('brevane-app-auth')).state.activeAccountId);
  return pageInvoke(page, 'load_workspaces', { accountId });
}

export const treeNode = (page, name) => page.locator('[role="tree"]').getByText(name, { exact: true });

export async function renameNode(page, from, to) {
  await treeNode(page, from).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  const field = page.getByRole('dialog').getByLabel('Name');
  await field.fill(to);
  await field.press('Enter');
  await treeNode(page, to).waitFor();
}

/** Opens "Publish", fills the message and publishes; answers the dialog. */
export async function publishChanges(page, message) {
  await page.getByRole('button', { name: 'Publish', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Publish changes' });
  await dialog.getByText(/Will be published \([1-9]/).waitFor({ timeout: 20000 });
  await dialog.getByLabel('What changed and why').fill(message);
  await dialog.getByRole('button', { name: /^Publish \(/ }).click();
  return dialog;
}

/** Makes an organisation, a team in it and a team workspace there, and leaves the new workspace active. */
export async function createTeamWorkspace(page, { org = 'Acme', team = 'API', workspace = 'Team space' } = {}) {
  await page.getByRole('button', { name: 'Teams', exact: true }).click();
  await page.getByRole('menuitem', { name: 'New organization' }).click();
  await page.getByRole('dialog').getByLabel('Organization name').fill(org);
  await page.getByRole('dialog').getByRole('button', { name: 'Create' }).click();
  await shownPane(page).getByTestId('org-card').getByText(org).waitFor();
  await shownPane(page).getByTestId('org-card').getByRole('button', { name: 'New team' }).click();
  await page.getByRole('dialog').getByLabel('Team name').fill(team);
  await page.getByRole('dialog').getByRole('button', { name: 'Create' }).click();
  await shownPane(page).getByTestId('team-card').getByText(team).waitFor();
  await page.keyboard.press('Escape');
  await page.getByTestId('workspace-switcher').click();
  await page.getByRole('menu').getByRole('button', { name: 'Create' }).click();
  const create = page.getByRole('dialog', { name: 'Create workspace' });
  await create.getByRole('textbox', { name: 'Name' }).fill(workspace);
  await create.getByRole('combobox', { name: 'Owner' }).click();
  await page.getByRole('option', { name: 'Team' }).click();
  await create.getByRole('combobox', { name: 'Team' }).click();
  await page.getByRole('option', { name: `${org} / ${team}` }).click();
  await create.getByRole('button', { name: 'Create' }).click();
  await create.waitFor({ state: 'hidden', timeout: 30000 });
  await page.getByTestId('workspace-switcher').getByText(workspace).waitFor();
}
