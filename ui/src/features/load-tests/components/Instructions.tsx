import { Box, Typography } from '@mui/material';
import type { Instructions } from '../api';
import { CopyField } from './CopyField';

/** How to prove ownership of a host: a DNS TXT record or a well-known file. */
export function InstructionsView({ host, instructions }: { host: string; instructions?: Instructions }) {
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.25 }}>
      <Typography variant="body2">
        <b>{host}</b> isn't a verified target yet — Brevane refuses to load-test a domain/IP you haven't proven you own. Publish either of
        these, then click Verify now.
      </Typography>
      {instructions?.dnsTxt && (
        <>
          <CopyField label="DNS TXT record — name" value={instructions.dnsTxt.name} />
          <CopyField label="DNS TXT record — value" value={instructions.dnsTxt.value} />
          <Typography variant="caption" sx={{ color: 'var(--color-text-muted)' }}>
            or, if you'd rather not touch the apex record, publish it at _brvne.{instructions.dnsTxt.name} instead.
          </Typography>
        </>
      )}
      {instructions?.httpFile && (
        <>
          <CopyField label="Well-known file — URL" value={instructions.httpFile.url} />
          <CopyField label="Well-known file — contents" value={instructions.httpFile.body} />
        </>
      )}
    </Box>
  );
}
