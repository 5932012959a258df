import { useCallback, useEffect, useRef, useState } from 'react';
import { Box, Button, Checkbox, CircularProgress, FormControlLabel, MenuItem, TextField, Typography } from '@mui/material';
import { ConfirmDialog } from '@/components/AppDialog';
import { SubTabs } from '@/components/SubTabs';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { showNotification } from '@/stores/useNotificationStore';
import { reportPath, type LoadTestConfig } from '../api';
import { openReport, pickText, saveReport, saveText } from '../fileActions';
import { historyTargetOf, noteRunStart, rekeyTabHistory, saveEndedRun } from '../historyService';
import { hostOf, isPrivateHost } from '../model/hosts';
import { checkPlan, maskPlan, outsideInputsKey, planOutsideInputs, planTargets, planText, readPlan, type Finding, type Plan } from '../model/plan';
import { metaOf, SCENARIOS, type SubView } from '../model/tabData';
import { END_STATES, useLoadTestRunsStore } from '../useLoadTestRunsStore';
import { LiveView, statusText } from './LiveView';
import { HistoryView } from './HistoryView';
import { PlanEditor } from './PlanEditor';
import { VerifyDialog } from './VerifyDialog';

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'];
const VIEWS: { label: string; value: SubView }[] = [
  { label: 'Simple', value: 'simple' },
  { label: 'Plan', value: 'plan' },
  { label: 'History', value: 'history' },
];
const numberOf = (text: string) => {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) ? 0 : n;
};

/** One public URL per host among the targets, in order. */
function publicTargets(urls: string[]): string[] {
  const seen = new Set<string>();
  return urls.filter((u) => {
    const h = hostOf(u);
    if (isPrivateHost(h) || seen.has(h)) return false;
    seen.add(h);
    return true;
  });
}

export function LoadTestPanel({ tab, updateTab }: TabPanelProps) {
  const meta = metaOf(tab);
  const view = meta.activeSubView;
  const run = useLoadTestRunsStore((s) => (meta.runId ? s.runsById[meta.runId] : undefined));
  const [starting, setStarting] = useState(false);
  const [startFailure, setStartFailure] = useState<string>();
  const [findings, setFindings] = useState<Finding[]>([]);
  const [includeSecrets, setIncludeSecrets] = useState(false);
  const [verifyFor, setVerifyFor] = useState<{ targets: string[]; go: () => void } | null>(null);
  const [confirmInputs, setConfirmInputs] = useState<{ items: string[]; go: () => void } | null>(null);
  const [selection, setSelection] = useState<string | null>(null);
  const live = run?.status === 'starting' || run?.status === 'running';

  const setMeta = (patch: Record<string, unknown>) => updateTab(tab.id, { meta: { ...tab.meta, ...patch } });
  // The editor keeps one callback, so a tick of the run redraws the live view only.
  const setPlanNow = useRef<(plan: Plan) => void>(() => {});
  setPlanNow.current = (plan: Plan) => {
    // What the user types on top of accepted (or no) scripts and files is theirs;
    // an edit elsewhere in a plan that still holds unaccepted ones accepts nothing.
    const before = meta.plan;
    const accepted = planOutsideInputs(before).length === 0 || tab.meta?.approvedInputs === outsideInputsKey(before);
    setMeta({ plan, approvedInputs: accepted ? outsideInputsKey(plan) : tab.meta?.approvedInputs });
  };
  const setPlan = useCallback((plan: Plan) => setPlanNow.current(plan), []);

  // An ended run is saved to the history once, while its tab is shown.
  useEffect(() => {
    if (meta.runId && run && END_STATES.includes(run.status)) void saveEndedRun(meta.runId, run, historyTargetOf(tab));
  }, [meta.runId, run, tab]);
  useEffect(() => {
    if (tab.collectionId) void rekeyTabHistory(tab.id, tab.collectionId);
  }, [tab.id, tab.collectionId]);

  const launch = useCallback(
    async (config: LoadTestConfig, note: { scenario?: string; config: Record<string, unknown> }) => {
      setStarting(true);
      try {
        const startedAt = Date.now();
        const runId = await useLoadTestRunsStore.getState().start(config);
        noteRunStart(runId, { startedAt, ...note });
        useRequestTabsStore.getState().patchTabMeta(tab.id, { runId });
      } catch (err) {
        setStartFailure(err instanceof Error ? err.message : String(err));
      } finally {
        setStarting(false);
      }
    },
    [tab.id],
  );

  const gate = (targets: string[], go: (verify: boolean) => void) => {
    const open = publicTargets(targets);
    if (open.length === 0) go(false);
    else
      setVerifyFor({
        targets: open,
        go: () => {
          setVerifyFor(null);
          go(true);
        },
      });
  };

  const startSimple = () => {
    const url = tab.url ?? '';
    if (url.trim() === '') {
      setStartFailure('Enter a target URL first.');
      return;
    }
    setStartFailure(undefined);
    const method = tab.method || 'GET';
    gate([url], (verify) => {
      const config: LoadTestConfig = {
        url,
        method,
        users: meta.users,
        insecure: meta.insecure,
        scenario: meta.scenario,
        verify,
        outPath: reportPath('simple'),
      };
      if (meta.requests > 0) config.requests = meta.requests;
      if (meta.durationSecs > 0) config.durationSecs = meta.durationSecs;
      void launch(config, {
        scenario: meta.scenario,
        config: { mode: 'simple', url, method, scenario: meta.scenario, users: meta.users, requests: meta.requests, durationSecs: meta.durationSecs, insecure: meta.insecure },
      });
    });
  };

  const startPlan = () => {
    const plan = meta.plan;
    const found = checkPlan(plan);
    setFindings(found);
    if (found.length) return;
    setStartFailure(undefined);
    let text: string;
    try {
      text = planText(plan);
    } catch (err) {
      setStartFailure(err instanceof Error ? err.message : String(err));
      return;
    }
    const go = () =>
      gate(planTargets(plan), (verify) =>
        void launch({ url: '', planJson: text, insecure: meta.insecure, verify, outPath: reportPath('plan') }, { config: maskPlan(plan) }),
      );
    // Scripts and files that came with a synced or imported plan run only once the user said so.
    const inputs = planOutsideInputs(plan);
    if (inputs.length > 0 && tab.meta?.approvedInputs !== outsideInputsKey(plan))
      setConfirmInputs({
        items: inputs,
        go: () => {
          useRequestTabsStore.getState().patchTabMeta(tab.id, { approvedInputs: outsideInputsKey(plan) });
          setConfirmInputs(null);
          go();
        },
      });
    else go();
  };

  const importPlan = async () => {
    try {
      const text = await pickText({ name: 'Meter plan', extensions: ['json'] });
      if (text === null) return;
      const plan = readPlan(text);
      const found = checkPlan(plan);
      setFindings(found);
      if (found.length) {
        showNotification('Imported plan has validation errors — see below.', 'error');
        return;
      }
      // An imported plan's scripts and files are the file's, not the user's: they are asked about before a run.
      updateTab(tab.id, { meta: { ...tab.meta, plan, approvedInputs: undefined } });
      setSelection(null);
      showNotification('Plan imported.', 'success');
    } catch (err) {
      showNotification(`Failed to import plan: ${err instanceof Error ? err.message : String(err)}`, 'error');
    }
  };

  const exportPlan = async () => {
    try {
      const name = (meta.plan.name || tab.name || 'untitled').trim() || 'untitled';
      const text = planText(includeSecrets ? meta.plan : maskPlan(meta.plan));
      if (await saveText(`${name}.meter.json`, text, { name: 'Meter plan', extensions: ['json'] })) showNotification('Plan exported.', 'success');
    } catch (err) {
      showNotification(`Failed to export plan: ${err instanceof Error ? err.message : String(err)}`, 'error');
    }
  };

  const buttons = (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, flexWrap: 'wrap' }}>
      {live ? (
        <Button variant="outlined" color="error" onClick={() => void useLoadTestRunsStore.getState().stop(meta.runId!).catch(() => {})}>
          Stop
        </Button>
      ) : (
        <Button
          variant="contained"
          disabled={starting}
          startIcon={starting ? <CircularProgress size={14} /> : undefined}
          onClick={view === 'plan' ? startPlan : startSimple}
        >
          {view === 'plan' ? 'Start load test from plan' : 'Start load test'}
        </Button>
      )}
      <Typography data-testid="run-status" sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-secondary)' }}>
        {statusText(run)}
      </Typography>
      {run?.reportPath && (
        <>
          <Button
            size="small"
            variant="outlined"
            onClick={() => void openReport(run.reportPath!).catch((err) => showNotification(`Failed to open report: ${err instanceof Error ? err.message : String(err)}`, 'error'))}
          >
            Open report
          </Button>
          <Button
            size="small"
            variant="outlined"
            onClick={() =>
              void saveReport(run.reportPath!).then(
                (done) => done && showNotification('Report saved.', 'success'),
                (err) => showNotification(`Failed to save report: ${err instanceof Error ? err.message : String(err)}`, 'error'),
              )
            }
          >
            Save report…
          </Button>
        </>
      )}
    </Box>
  );

  return (
    <Box sx={{ flex: 1, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      <Box sx={{ px: 2, borderBottom: '1px solid var(--color-border)' }}>
        <SubTabs tabs={VIEWS} value={view} variant="standard" onChange={(v) => setMeta({ activeSubView: v })} />
      </Box>
      <Box sx={{ flex: 1, overflow: 'auto', p: 2, display: 'flex', flexDirection: 'column', gap: 2 }}>
        {view === 'simple' && (
          <>
            <Box sx={{ display: 'flex', gap: 1.5, flexWrap: 'wrap', alignItems: 'center' }}>
              <TextField label="Target URL" size="small" sx={{ flex: '2 1 320px' }} value={tab.url ?? ''} disabled={live} onChange={(e) => updateTab(tab.id, { url: e.target.value })} />
              <TextField select label="Method" size="small" sx={{ width: 110 }} value={tab.method || 'GET'} disabled={live} onChange={(e) => updateTab(tab.id, { method: e.target.value })}>
                {METHODS.map((m) => (
                  <MenuItem key={m} value={m}>
                    {m}
                  </MenuItem>
                ))}
              </TextField>
              <TextField select label="Scenario" size="small" sx={{ width: 130 }} value={meta.scenario} disabled={live} onChange={(e) => setMeta({ scenario: e.target.value })}>
                {SCENARIOS.map((m) => (
                  <MenuItem key={m} value={m}>
                    {m}
                  </MenuItem>
                ))}
              </TextField>
              <TextField label="Users" size="small" sx={{ width: 100 }} value={meta.users} disabled={live} onChange={(e) => setMeta({ users: numberOf(e.target.value) })} />
              <TextField label="Requests (0 = unlimited)" size="small" sx={{ width: 190 }} value={meta.requests} disabled={live} onChange={(e) => setMeta({ requests: numberOf(e.target.value) })} />
              <TextField label="Duration (s)" size="small" sx={{ width: 120 }} value={meta.durationSecs} disabled={live} onChange={(e) => setMeta({ durationSecs: numberOf(e.target.value) })} />
              <FormControlLabel control={<Checkbox size="small" checked={meta.insecure} disabled={live} onChange={(e) => setMeta({ insecure: e.target.checked })} />} label="Insecure TLS" />
            </Box>
            {buttons}
            <LiveView run={run} startFailure={startFailure} view="simple" />
          </>
        )}
        {view === 'plan' && (
          <>
            <Box sx={{ height: 420, flexShrink: 0, border: '1px solid var(--color-border)', borderRadius: 'var(--radius-md)', overflow: 'hidden' }}>
              <PlanEditor plan={meta.plan} onChange={setPlan} selection={selection} onSelect={setSelection} />
            </Box>
            <Box sx={{ display: 'flex', gap: 1.5, alignItems: 'center' }}>
              <Button size="small" variant="outlined" onClick={() => void importPlan()}>
                Import plan…
              </Button>
              <Button size="small" variant="outlined" onClick={() => void exportPlan()}>
                Export plan…
              </Button>
              <FormControlLabel control={<Checkbox size="small" checked={includeSecrets} onChange={(e) => setIncludeSecrets(e.target.checked)} />} label="Include secrets in export" />
            </Box>
            {findings.length > 0 && (
              <Box data-testid="plan-findings">
                {findings.map((f) => (
                  <Typography key={`${f.location}:${f.message}`} sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-sm)' }}>
                    {f.location}: {f.message}
                  </Typography>
                ))}
              </Box>
            )}
            {buttons}
            <LiveView run={run} startFailure={startFailure} view="plan" />
          </>
        )}
        {view === 'history' && <HistoryView targetNodeId={historyTargetOf(tab)} />}
      </Box>
      {verifyFor && <VerifyDialog open targets={verifyFor.targets} onClose={() => setVerifyFor(null)} onVerified={verifyFor.go} />}
      {confirmInputs && (
        <ConfirmDialog
          open
          title="Run scripts and read files of this plan?"
          message={`This plan came from outside this tab (a synced item or an import). Its run reads or runs: ${confirmInputs.items.join('; ')}. Start it only if you trust them.`}
          confirmLabel="Run anyway"
          onCancel={() => setConfirmInputs(null)}
          onConfirm={confirmInputs.go}
        />
      )}
    </Box>
  );
}
