import { TextField } from '@mui/material';

/** The name field of the tree's Rename dialog: the whole name is selected, Enter saves. */
export function RenameField({ value, onChange, onEnter }: { value: string; onChange: (name: string) => void; onEnter: () => void }) {
  return (
    <TextField
      autoFocus
      fullWidth
      size="small"
      label="Name"
      value={value}
      // The whole name is selected, so typing replaces it and an arrow key keeps it.
      onFocus={(e) => e.target.select()}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          onEnter();
        }
      }}
    />
  );
}
