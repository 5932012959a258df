// Asks for one line of text; a blank answer is not taken.
import { useEffect, useState } from 'react';
import { Button, TextField } from '@mui/material';
import { AppDialog } from '@/components/AppDialog';

export function TextPromptDialog(props: { open: boolean; title: string; label: string; initial: string; onCancel: () => void; onSubmit: (text: string) => void }) {
  const [text, setText] = useState(props.initial);
  useEffect(() => {
    if (props.open) setText(props.initial);
  }, [props.open, props.initial]);
  const trimmed = text.trim();
  const submit = () => {
    if (trimmed) props.onSubmit(trimmed);
  };
  return (
    <AppDialog
      open={props.open}
      onClose={props.onCancel}
      title={props.title}
      width="xs"
      footer={
        <>
          <Button onClick={props.onCancel}>Cancel</Button>
          <Button variant="contained" disabled={!trimmed} onClick={submit}>
            OK
          </Button>
        </>
      }
    >
      <TextField
        autoFocus
        fullWidth
        size="small"
        label={props.label}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            submit();
          }
        }}
      />
    </AppDialog>
  );
}
