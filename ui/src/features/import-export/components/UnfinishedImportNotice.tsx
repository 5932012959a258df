import { useEffect, useState } from 'react';
import { Alert, Box } from '@mui/material';
import { settingsService } from '@/services/settingsService';
import { IMPORT_MARK } from '../importService';

/** The text for an import mark left by a run that ended mid-import; null when there is none to tell. */
export function unfinishedImportText(mark: string | null): string | null {
  if (!mark) return null;
  let names: string[] = [];
  try {
    const v = JSON.parse(mark) as { collections?: unknown };
    if (Array.isArray(v.collections)) names = v.collections.filter((n): n is string => typeof n === 'string');
  } catch {
    // an unreadable mark still says that an import did not finish
  }
  const which = names.length === 0 ? 'a collection' : names.length === 1 ? `the collection "${names[0]}"` : `the collections ${names.map((n) => `"${n}"`).join(', ')}`;
  return `The last import did not finish: Brevane ended while it was building ${which}, which holds only what was stored before that. Delete it and import the file again to have it whole.`;
}

/** Said once the workbench is up after a start that found an import mark, until dismissed. */
export function UnfinishedImportNotice() {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    settingsService
      .getSetting(IMPORT_MARK)
      .then((mark) => {
        if (current) setText(unfinishedImportText(mark));
      })
      .catch((e: unknown) => console.warn('Could not read the import mark:', e));
    return () => {
      current = false;
    };
  }, []);
  if (!text) return null;
  const dismiss = () => {
    setText(null);
    void settingsService.removeSetting(IMPORT_MARK).catch(() => {});
  };
  return (
    <Box sx={{ position: 'fixed', top: 48, left: '50%', transform: 'translateX(-50%)', width: 'min(720px, 92vw)', zIndex: 1400 }}>
      <Alert severity="warning" data-testid="unfinished-import-notice" onClose={dismiss}>
        {text}
      </Alert>
    </Box>
  );
}
