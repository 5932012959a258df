import { useEffect, useState } from 'react';

/** How long a copy button says "Copied". */
export const COPIED_MS = 1200;

/**
 * Copies a text to the clipboard; `copied` is true for a moment afterwards
 * (the button's "Copied"), and false again once the component is gone.
 */
export function useCopyFlash(): { copied: boolean; copy: (text: string) => void } {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);
  const copy = (text: string) => {
    void navigator.clipboard
      ?.writeText(text)
      .then(() => setCopied(true))
      .catch(() => {});
  };
  return { copied, copy };
}
