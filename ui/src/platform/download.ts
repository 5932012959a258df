// Hands a file to the webview's download: the browser shell saves it where
// the browser saves downloads, the desktop shell asks where to put it.

export function downloadBlob(blob: Blob, fileName: string, doc: Document = document): void {
  const url = URL.createObjectURL(blob);
  const a = doc.createElement('a');
  a.href = url;
  a.download = fileName;
  doc.body.appendChild(a);
  a.click();
  a.remove();
  // Long enough for the download to have read it.
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
