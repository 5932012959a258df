// An object tab: one table, view, routine, sequence, type or extension of a
// data source's database, with its data (where a data editor is there), its
// structure and its DDL text, read through the explorer session of the tab's
// database.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Box, CircularProgress, Typography } from '@mui/material';
import { SubTabs } from '@/components/SubTabs';
import { writeText } from '@/platform/clipboard';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { dbService, type ObjectKind, type ObjectRef } from '@/features/database';
import { kindWords } from '../model/format';
import { OBJECT_KINDS, isRelationKind } from '../model/nodes';
import { objectViews, type ObjectView, type SectionKey } from '../model/structure';
import { openDdlConsole, openObjectTab, type ObjectTabMeta } from '../explorerTabs';
import { objectDataView } from '../objectDataView';
import { useDbExplorerStore } from '../useDbExplorerStore';
import { useObjectSession } from '../useObjectSession';
import { ConnectPrompts } from './ConnectPrompts';
import { DdlView, type DdlState } from './DdlView';
import { StructureView, type DetailsState } from './StructureView';

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The tab's object, or null when its meta does not name one. */
export function objectMetaOf(meta: Record<string, unknown> | undefined): ObjectTabMeta | null {
  const m = meta ?? {};
  const text = (k: string) => (typeof m[k] === 'string' ? (m[k] as string) : null);
  const [dsId, database, schema, name, kind] = [text('dsId'), text('database'), text('schema'), text('name'), text('kind')];
  if (dsId === null || database === null || schema === null || name === null || !OBJECT_KINDS.includes(kind as ObjectKind)) return null;
  return { dsId, database, schema, name, kind: kind as ObjectKind };
}

function Centred({ text, spinner }: { text: string; spinner?: boolean }) {
  return (
    <Box sx={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 1.5, color: 'var(--color-text-muted)' }}>
      {spinner && <CircularProgress size={20} />}
      <Typography sx={{ fontSize: 'var(--text-sm)' }}>{text}</Typography>
    </Box>
  );
}

/** The row estimate of the explorer's loaded node for the object, if the tree has it. */
function useTreeEstimate(o: ObjectTabMeta | null): number | null | undefined {
  return useDbExplorerStore((s) => {
    if (!o) return undefined;
    for (const list of Object.values(s.childrenByNodeId)) {
      const hit = list.find((n) => n.type === 'object' && n.dsId === o.dsId && n.database === o.database && n.objectRef?.schema === o.schema && n.objectRef.name === o.name);
      if (hit) return hit.rowEstimate ?? null;
    }
    return undefined;
  });
}

export function ObjectTabPanel({ tab }: TabPanelProps) {
  const object = useMemo(() => objectMetaOf(tab.meta), [tab.meta]);
  const { ds, sessionId, connecting, connect } = useObjectSession(object?.dsId, object?.database);
  const DataView = objectDataView();
  const views = object ? objectViews(object.kind, DataView !== null) : [];
  const [view, setView] = useState<ObjectView | null>(null);
  const [section, setSection] = useState<SectionKey>('columns');
  const [details, setDetails] = useState<DetailsState>({ state: 'loading' });
  const [ddl, setDdl] = useState<DdlState>({ state: 'idle' });
  const [listedEstimate, setListedEstimate] = useState<number | null>(null);
  const treeEstimate = useTreeEstimate(object);
  const shown = view && views.includes(view) ? view : views[0];
  const ref: ObjectRef | null = useMemo(() => (object ? { schema: object.schema, name: object.name, kind: object.kind, oid: null } : null), [object]);
  const accountId = ds?.accountId ?? '';

  // A view asked for by whoever opened the tab ("Show DDL"), again at each new ask.
  const askedView = typeof tab.meta?.showView === 'string' ? tab.meta.showView : null;
  const askedAt = tab.meta?.showViewAt;
  useEffect(() => {
    if (askedView) setView(askedView as ObjectView);
  }, [askedView, askedAt]);

  useEffect(() => {
    if (!ref || !sessionId || !isRelationKind(ref.kind)) return;
    let current = true;
    setDetails({ state: 'loading' });
    dbService.objectDetails(sessionId, accountId, ref).then(
      (d) => current && setDetails({ state: 'ready', details: d }),
      (err) => current && setDetails({ state: 'failed', error: errorText(err) }),
    );
    return () => {
      current = false;
    };
  }, [ref, sessionId, accountId]);

  // Without the tree's node, the estimate comes from the listing of the object's kind.
  useEffect(() => {
    if (!ref || !sessionId || treeEstimate !== undefined) return;
    let current = true;
    dbService.listObjects(sessionId, accountId, ref.schema, [ref.kind]).then(
      (list) => current && setListedEstimate(list.find((o) => o.name === ref.name)?.rowEstimate ?? null),
      (err) => console.warn('Failed to read the row estimate:', err),
    );
    return () => {
      current = false;
    };
  }, [ref, sessionId, accountId, treeEstimate]);

  const loadDdl = useCallback(() => {
    if (!ref || !sessionId) return;
    setDdl({ state: 'loading' });
    dbService.objectDdl(sessionId, accountId, ref).then(
      (text) => setDdl({ state: 'ready', text }),
      (err) => setDdl({ state: 'failed', error: errorText(err) }),
    );
  }, [ref, sessionId, accountId]);

  // Asked the first time the view shows, then kept while the tab lives.
  useEffect(() => {
    if (shown === 'DDL' && ddl.state === 'idle' && sessionId) loadDdl();
  }, [shown, ddl.state, sessionId, loadDdl]);

  if (!object) return <Centred text="This object is no longer available." />;
  if (!ds) return <Centred text="Data source not found." />;
  if (!sessionId) {
    return (
      <Box sx={{ flex: 1, display: 'flex', minHeight: 0 }}>
        <Centred spinner={connecting} text={connecting ? 'Connecting…' : 'Reconnecting…'} />
        <ConnectPrompts connect={connect} onSession={() => {}} />
      </Box>
    );
  }

  const estimate = treeEstimate !== undefined ? treeEstimate : listedEstimate;
  const comment = details.state === 'ready' ? details.details.comment : null;
  return (
    <Box sx={{ flex: 1, minHeight: 0, minWidth: 0, display: 'flex', flexDirection: 'column', bgcolor: 'var(--color-surface-1)' }} data-testid="object-tab">
      <Box sx={{ display: 'flex', alignItems: 'baseline', gap: 1, px: 1.5, pt: 1.25, pb: 0.75, minWidth: 0, fontSize: 'var(--text-sm)', color: 'var(--color-text-secondary)' }}>
        <Typography component="h2" sx={{ fontFamily: 'var(--font-mono)', fontWeight: 700, fontSize: 'var(--text-lg)', color: 'var(--color-text-primary)', whiteSpace: 'nowrap' }}>
          {`${object.schema}.${object.name}`}
        </Typography>
        <span>{kindWords(object.kind)}</span>
        {typeof estimate === 'number' && estimate > 0 && <span>{`· ~${estimate.toLocaleString()} rows`}</span>}
        {comment && (
          <Box component="span" sx={{ fontStyle: 'italic', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', minWidth: 0 }} title={comment}>
            {`· ${comment}`}
          </Box>
        )}
      </Box>
      <SubTabs aria-label="Object views" tabs={views.map((v) => ({ label: v, value: v }))} value={shown} onChange={setView} variant="standard" dense />
      {shown === 'Data' && DataView && (
        <DataView tabId={tab.id} sessionId={sessionId} dsId={object.dsId} database={object.database} schema={object.schema} name={object.name} kind={object.kind} readOnly={ds.config.readOnly === true} />
      )}
      {shown === 'Structure' && (
        <StructureView
          details={details}
          section={section}
          onSection={setSection}
          onOpenReference={(schema, table) => openObjectTab({ dsId: object.dsId, database: object.database, schema, name: table, kind: 'table' }, false)}
        />
      )}
      {shown === 'DDL' && (
        <DdlView
          ddl={ddl}
          onRetry={loadDdl}
          onCopy={(text) => void writeText(text).catch((err: unknown) => console.warn('Failed to copy DDL:', err))}
          onOpenConsole={(text) => openDdlConsole(ds, object.database, object.name, text)}
        />
      )}
      <ConnectPrompts connect={connect} onSession={() => {}} />
    </Box>
  );
}
