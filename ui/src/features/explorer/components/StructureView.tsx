// The structure of a table, view or materialized view: a list of sections on
// the left, the chosen section's table on the right.
import type { ReactNode } from 'react';
import { Box, CircularProgress, Link, Typography } from '@mui/material';
import { KeyRound, Link as LinkIcon } from 'lucide-react';
import { displayTypeName, type TableDetails } from '@/features/database';
import { columnDefault, keyRows, structureSections, type SectionKey } from '../model/structure';

export type DetailsState = { state: 'loading' } | { state: 'failed'; error: string } | { state: 'ready'; details: TableDetails };

interface Props {
  details: DetailsState;
  section: SectionKey;
  onSection: (key: SectionKey) => void;
  /** Opens the tab of a foreign key's referenced relation. */
  onOpenReference: (schema: string, table: string) => void;
}

const cellSx = {
  height: 24,
  px: 1,
  borderBottom: '1px solid var(--color-border)',
  whiteSpace: 'nowrap',
  textAlign: 'left',
  verticalAlign: 'middle',
} as const;

function Grid({ head, rows, label }: { head: string[]; rows: ReactNode[][]; label: string }) {
  return (
    <Box
      component="table"
      aria-label={label}
      sx={{
        borderCollapse: 'separate',
        borderSpacing: 0,
        minWidth: '100%',
        fontFamily: 'var(--font-mono)',
        fontSize: 'var(--text-sm)',
        color: 'var(--color-text-primary)',
        '& th': { ...cellSx, position: 'sticky', top: 0, zIndex: 1, backgroundColor: 'var(--color-surface-2)', color: 'var(--color-text-secondary)', fontWeight: 600 },
        '& td': cellSx,
        '& tbody tr:hover td': { backgroundColor: 'var(--color-hover)' },
      }}
    >
      <thead>
        <tr>
          {head.map((h) => (
            <th key={h} scope="col">
              {h}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((cells, i) => (
          <tr key={i}>
            {cells.map((c, j) => (
              <td key={j}>{c}</td>
            ))}
          </tr>
        ))}
      </tbody>
    </Box>
  );
}

const Muted = ({ children }: { children: ReactNode }) => <Box component="span" sx={{ color: 'var(--color-text-muted)' }}>{children}</Box>;

function IndexBadge({ text }: { text: string }) {
  return (
    <Box component="span" sx={{ px: '5px', border: '1px solid var(--color-border-hover)', borderRadius: 'var(--radius-sm)', fontSize: 'var(--text-xs)', color: 'var(--color-text-secondary)', fontFamily: 'var(--font-sans)' }}>
      {text}
    </Box>
  );
}

function sectionTable(key: SectionKey, d: TableDetails, onOpenReference: Props['onOpenReference']) {
  switch (key) {
    case 'columns':
      return (
        <Grid
          label="Columns"
          head={['#', 'Name', 'Type', 'Nullable', 'Default', 'Comment']}
          rows={d.columns.map((c, i) => [
            <Muted key="n">{i + 1}</Muted>,
            <Box key="name" component="span" sx={{ display: 'inline-flex', alignItems: 'center', gap: '4px', fontWeight: c.isPrimaryKey ? 600 : 400 }}>
              {c.name}
              {c.isPrimaryKey && <KeyRound size={11} color="var(--color-status-warning)" aria-label="Primary key" />}
              {c.isForeignKey && <LinkIcon size={11} color="var(--color-text-muted)" aria-label="Foreign key" />}
            </Box>,
            displayTypeName(c.dataType),
            c.nullable ? '✓' : '',
            columnDefault(c),
            c.comment ? <Muted key="c">{c.comment}</Muted> : '',
          ])}
        />
      );
    case 'keys':
      return <Grid label="Keys" head={['Kind', 'Name', 'Columns']} rows={keyRows(d).map((k) => [k.kind, k.name, k.columns])} />;
    case 'foreignKeys':
      return (
        <Grid
          label="Foreign keys"
          head={['Name', 'Columns', 'References', 'On update / delete']}
          rows={d.foreignKeys.map((f) => [
            f.name,
            `(${f.columns.join(', ')})`,
            <span key="ref">
              <Link component="button" type="button" sx={{ fontFamily: 'inherit', fontSize: 'inherit', verticalAlign: 'baseline' }} onClick={() => onOpenReference(f.refSchema, f.refTable)}>
                {`${f.refSchema}.${f.refTable}`}
              </Link>{' '}
              {`(${f.refColumns.join(', ')})`}
            </span>,
            `${f.onUpdate} / ${f.onDelete}`,
          ])}
        />
      );
    case 'indexes':
      return (
        <Grid
          label="Indexes"
          head={['Name', 'Kind', 'Definition']}
          rows={d.indexes.map((x) => [x.name, x.isPrimary ? <IndexBadge key="k" text="primary" /> : x.isUnique ? <IndexBadge key="k" text="unique" /> : '', x.definition])}
        />
      );
    case 'checks':
      return <Grid label="Checks" head={['Name', 'Expression']} rows={d.checks.map((c) => [c.name, c.definition])} />;
    case 'triggers':
      return <Grid label="Triggers" head={['Name', 'Definition']} rows={d.triggers.map((t) => [t.name, t.definition])} />;
  }
}

export function StructureView({ details, section, onSection, onOpenReference }: Props) {
  if (details.state === 'loading') {
    return (
      <Box sx={{ flex: 1, display: 'grid', placeItems: 'center' }}>
        <CircularProgress size={20} aria-label="Loading structure" />
      </Box>
    );
  }
  if (details.state === 'failed') {
    return <Typography sx={{ p: 2, color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }}>{details.error}</Typography>;
  }
  const sections = structureSections(details.details);
  const chosen = sections.find((s) => s.key === section) ?? sections[0];
  return (
    <Box sx={{ flex: 1, minHeight: 0, display: 'flex' }}>
      <Box role="tablist" aria-orientation="vertical" aria-label="Structure sections" sx={{ width: 168, flexShrink: 0, borderRight: '1px solid var(--color-border)', py: 0.5, overflow: 'auto' }}>
        {sections.map((s) => {
          const selected = s.key === chosen.key;
          return (
            <Box
              key={s.key}
              role="tab"
              aria-selected={selected}
              tabIndex={selected ? 0 : -1}
              onClick={() => onSection(s.key)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') onSection(s.key);
              }}
              sx={{
                height: 26,
                px: 1.5,
                display: 'flex',
                alignItems: 'center',
                gap: 1,
                cursor: 'pointer',
                fontSize: 'var(--text-sm)',
                fontWeight: selected ? 600 : 400,
                color: selected ? 'var(--color-text-primary)' : 'var(--color-text-secondary)',
                backgroundColor: selected ? 'var(--color-selection-tint)' : 'transparent',
                '&:hover': { backgroundColor: selected ? 'var(--color-selection-tint)' : 'var(--color-hover)' },
                '&:focus-visible': { outline: '1px solid var(--color-focus-ring)', outlineOffset: -1 },
              }}
            >
              <Box component="span" sx={{ flex: 1 }}>
                {s.label}
              </Box>
              <Box component="span" sx={{ fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)', fontVariantNumeric: 'tabular-nums' }}>
                {s.count}
              </Box>
            </Box>
          );
        })}
      </Box>
      <Box role="tabpanel" aria-label={chosen.label} sx={{ flex: 1, minWidth: 0, overflow: 'auto' }}>
        {sectionTable(chosen.key, details.details, onOpenReference)}
      </Box>
    </Box>
  );
}
