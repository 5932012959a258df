import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { waitFor } from '@testing-library/react';
import pictureOnDisk from './bootFrame.html?raw';
import { ACCOUNT_ID, fakeProgram, seedAccount } from '@/testing/seed';
import { keepPage, stopStartedPages } from '@/testing/startedPages';

beforeEach(() => {
  localStorage.clear();
});

// Only a guard: on a loaded machine the steps of a full start-up take many seconds.
afterEach(stopStartedPages, 60000);

const DRAWN = { timeout: 15000 };

/** A fresh page drawn for the seeded account, with a picture of the frame beside its root as index.html has it. */
async function drawn(answers: Parameters<typeof fakeProgram>[0] = {}) {
  fakeProgram(answers);
  const frame = document.body.appendChild(document.createElement('div'));
  frame.id = 'boot-frame';
  frame.innerHTML = pictureOnDisk;
  const root = document.body.appendChild(document.createElement('div'));
  const m = await import('./startUi');
  keepPage(m);
  await m.startUi(root);
  await waitFor(() => expect(root.querySelector('[data-testid="app-ready"]')).not.toBeNull(), DRAWN);
  const { bootFrameOf } = await import('./bootFrame');
  return { root, picture: bootFrameOf(root.querySelector('.brx-app')!) };
}

describe('the picture of the frame shown while the code loads', { timeout: 60000 }, () => {
  // On a change to the frame's components this fails until bootFrame.html is made again
  // (`npx vitest run src/app/bootFrame.test.tsx -u`) and looked at in both themes.
  it('is what the workbench draws first with the default layout and no tabs, and goes when the workbench is drawn', async () => {
    seedAccount();
    const { root, picture } = await drawn();
    await expect(picture).toMatchFileSnapshot('./bootFrame.html');
    expect(document.getElementById('boot-frame')).toBeNull();
    expect(root.querySelector('[data-testid="app-ready"]')).not.toBeNull();
    // The frame's pieces are all there: the page must not draw an empty page first.
    for (const part of ['brx-header', 'brx-activity-bar', 'brx-sidebar-toolbar', 'brx-sidebar-panel', 'brx-tab-bar', 'brx-welcome'])
      expect(picture, part).toContain(`class="${part}`);
    expect(picture).toContain('Collections');
  });

  it("holds none of the user's data nor anything a test or a bench waits for", async () => {
    // An account, a workspace and an open tab with names of their own, drawn in the frame.
    seedAccount(ACCOUNT_ID, { name: 'Zora Quillfeather', email: 'zora@quill.example' });
    const tabs = JSON.stringify({ state: { tabs: [{ id: 't1', name: 'Secret ledger call', kind: 'http', url: 'https://ledger.example/v1' }], activeTabId: 't1' }, version: 1 });
    const { root, picture } = await drawn({ get_settings: ({ key }) => (key === 'brevane-request-tabs' ? tabs : null) });
    await waitFor(() => expect(root.textContent).toContain('Secret ledger call'), DRAWN);
    const again = (await import('./bootFrame')).bootFrameOf(root.querySelector('.brx-app')!);
    for (const shot of [picture, again]) {
      for (const secret of ['Zora', 'quill', 'Secret ledger', 'ledger.example', 'team.example', 'data-testid', 'app-ready', ' id="root"', 'onclick', 'href='])
        expect(shot, secret).not.toContain(secret);
      expect(shot).not.toMatch(/<(input|textarea|script|a|img|iframe)\b/);
    }
  });
});
