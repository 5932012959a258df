// Every page a test started, taken down after it: a page left running keeps
// drawing (dialogs mount after the first frame) once the test's document is gone.
// A start-up step already running when the page is taken down still ends:
// it is waited for, since what it loads after the test file is done fails.
import { vi } from 'vitest';
import { act, cleanup } from '@testing-library/react';

type StartedPage = { stopUi: () => void; startUiSettled: () => Promise<void> };

const pages: StartedPage[] = [];

/** Takes down `page` (the started page module) after the running test. */
export function keepPage(page: StartedPage): void {
  pages.push(page);
}

/** For afterEach: takes every kept page down, then the document and the modules. */
export async function stopStartedPages(): Promise<void> {
  for (const m of pages.splice(0)) {
    act(() => m.stopUi());
    await m.startUiSettled();
  }
  cleanup();
  delete window.__BREVANE__;
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.resetModules();
}
