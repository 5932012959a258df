import { saveTextFile } from '@/features/import-export';
import { getBridge } from '@/platform/bridge';
import * as dialog from '@/platform/dialog';
import { loadTestApi } from './api';

// Files of the load-test screens: reports, plans and exported runs. The
// browser shell has no native dialogs: it downloads and uploads instead, and
// shows a report in a tab of its own.

const inBrowserShell = () => getBridge()?.shell === 'browser';

export async function saveText(fileName: string, contents: string, filter: dialog.DialogFilter): Promise<boolean> {
  return (await saveTextFile(fileName, contents, [filter])) === 'saved';
}

/** A text file the user picks, or null when they cancelled. */
export async function pickText(filter: dialog.DialogFilter): Promise<string | null> {
  if (inBrowserShell()) {
    return new Promise((resolve) => {
      const input = document.createElement('input');
      input.type = 'file';
      input.accept = filter.extensions.map((e) => `.${e}`).join(',');
      input.style.display = 'none';
      input.addEventListener('change', () => {
        const file = input.files?.[0];
        input.remove();
        if (!file) resolve(null);
        else void file.text().then(resolve, () => resolve(null));
      });
      input.addEventListener('cancel', () => {
        input.remove();
        resolve(null);
      });
      document.body.appendChild(input);
      input.click();
    });
  }
  const path = await dialog.open({ filters: [filter] });
  if (!path || Array.isArray(path)) return null;
  return loadTestApi.readText(path);
}

const attribute = (s: string) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;');

/**
 * Opens a run's report with the system's handler; in the browser shell, in a
 * new tab whose report runs in a sandboxed frame of no origin, so nothing in
 * it can reach this page.
 */
export async function openReport(path: string): Promise<void> {
  if (!inBrowserShell()) {
    await loadTestApi.openReport(path);
    return;
  }
  const html = await loadTestApi.readText(path);
  const page = `<!doctype html><meta charset="utf-8"><title>Load-test report</title><style>html,body,iframe{margin:0;border:0;width:100%;height:100%}</style><iframe sandbox="allow-scripts" srcdoc="${attribute(html)}"></iframe>`;
  const url = URL.createObjectURL(new Blob([page], { type: 'text/html' }));
  window.open(url, '_blank', 'noopener');
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export async function saveReport(path: string): Promise<boolean> {
  const html = await loadTestApi.readText(path);
  return saveText('load-test-report.html', html, { name: 'HTML report', extensions: ['html'] });
}
