import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import type { BrevaneBridge } from '@/platform/bridge';
import { AppRoot } from './AppRoot';

afterEach(() => {
  cleanup();
  delete window.__BREVANE__;
  document.body.innerHTML = '';
  vi.resetModules();
});

function program(invoke = vi.fn(async () => null)) {
  window.__BREVANE__ = { shell: 'desktop', invoke, subscribe: () => () => {} } as BrevaneBridge;
  return invoke;
}

async function freshStartUi() {
  // startUi runs once per page load; a fresh module stands for a fresh page.
  return (await import('./startUi')).startUi;
}

describe('startUi', () => {
  it('draws the frame and reports frontend_ready exactly once inside the program', async () => {
    const invoke = program();
    const root = document.body.appendChild(document.createElement('div'));
    const startUi = await freshStartUi();
    startUi(root);
    startUi(root);
    await waitFor(() => expect(root.textContent).toContain('Brevane is ready'));
    expect(invoke.mock.calls.filter((c) => (c as unknown[])[0] === 'frontend_ready')).toHaveLength(1);
  });

  it('still draws when frontend_ready fails, without an unhandled rejection', async () => {
    program(vi.fn(async () => Promise.reject('Command frontend_ready not found')));
    const root = document.body.appendChild(document.createElement('div'));
    (await freshStartUi())(root);
    await waitFor(() => expect(root.textContent).toContain('Brevane is ready'));
  });

  it('reports nothing outside the program and still draws', async () => {
    const root = document.body.appendChild(document.createElement('div'));
    (await freshStartUi())(root);
    await waitFor(() => expect(root.textContent).toContain('Brevane is ready'));
  });
});

describe('header window buttons', () => {
  it('are shown inside the program and call the window operations', async () => {
    const invoke = program();
    render(<AppRoot />);
    screen.getByLabelText('Minimize').click();
    screen.getByLabelText('Maximize').click();
    screen.getByLabelText('Close').click();
    await waitFor(() =>
      expect(invoke.mock.calls.map((c) => (c as unknown[])[0])).toEqual([
        'plugin:window|minimize',
        'plugin:window|toggle_maximize',
        'plugin:window|close',
      ]),
    );
  });

  it('are absent outside the program', () => {
    render(<AppRoot />);
    expect(screen.queryByLabelText('Minimize')).toBeNull();
    expect(screen.getByText('Brevane is ready')).toBeTruthy();
  });
});
