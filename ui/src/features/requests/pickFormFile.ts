import { getBridge } from '@/platform/bridge';
import { open as openDialog } from '@/platform/dialog';
import { holdPageFile } from '@/services/send';
import { allowFileReads } from '@/services/send/fileReads';
import { showNotification } from '@/stores/useNotificationStore';

// The file of a form part. In the desktop window the system's dialog names a
// file that the native side reads at each send. The browser shell runs the
// program on a machine the user may not sit at, so there the browser's own
// file input is used and the page hands the bytes over when it sends.

function pickInBrowser(): Promise<string | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.style.display = 'none';
    const done = (value: string | null) => {
      input.remove();
      resolve(value);
    };
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      done(file ? holdPageFile(file) : null);
    });
    input.addEventListener('cancel', () => done(null));
    document.body.appendChild(input);
    input.click();
  });
}

/** A path (or the page's marker of a file it holds), or null when nothing was chosen. */
export async function pickFormFile(): Promise<string | null> {
  if (getBridge()?.shell === 'browser') return pickInBrowser();
  let picked: string | string[] | null;
  try {
    picked = await openDialog({ multiple: false, directory: false });
  } catch (err) {
    showNotification(`Could not open the file dialog: ${err instanceof Error ? err.message : String(err)}`, 'error');
    return null;
  }
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (!path) return null;
  // Chosen here by this user: sends read it without asking. Should recording fail, the first send asks.
  await allowFileReads([path]).catch(() => {});
  return path;
}
