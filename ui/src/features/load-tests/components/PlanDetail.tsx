import { useState } from 'react';
import { Box, Button, Typography } from '@mui/material';
import { EmptyState } from '@/components/EmptyState';
import { SubTabs } from '@/components/SubTabs';
import { LOAD_DEFAULTS, type Obj, type Plan, type Step, type ThreadGroup } from '../model/plan';
import { getAt, parseLocation, replaceGroup, replaceStep } from '../model/planEdit';
import { Choice, Flag, Num, Pairs, Remove, Row, Text } from './PlanFields';

// The editor of the piece the plan tree selected.

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'];
const ON_ERROR = ['continue', 'stopIteration', 'stopVU', 'stopTest'];
const KINDS = ['load', 'stages', 'arrival', 'capacity', 'spike', 'soak'];
const BODY_TYPES = ['raw', 'json', 'form', 'urlencoded', 'file', 'graphql', 'grpc'];
const ASSERTIONS = ['status', 'header', 'bodyContains', 'bodyRegex', 'jsonpath', 'responseTime', 'size'];
const EXTRACTORS = ['jsonpath', 'regex', 'header', 'cookie'];

const Title = ({ children }: { children: React.ReactNode }) => <Typography sx={{ fontWeight: 600, mb: 1.5 }}>{children}</Typography>;
const Section = ({ children }: { children: React.ReactNode }) => <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.25 }}>{children}</Box>;

function DataSources({ plan, onChange }: { plan: Plan; onChange: (p: Plan) => void }) {
  const list: Obj[] = plan.dataSources ?? [];
  const set = (next: Obj[]) => onChange({ ...plan, dataSources: next });
  const edit = (i: number, patch: Obj) => set(list.map((d, k) => (k === i ? { ...d, ...patch } : d)));
  return (
    <Section>
      <Title>Data sources</Title>
      {list.length === 0 && <Typography variant="body2">No data sources.</Typography>}
      {list.map((d, i) => (
        <Box key={i} sx={{ display: 'flex', flexDirection: 'column', gap: 1, p: 1.25, border: '1px solid var(--color-border)', borderRadius: 'var(--radius-sm)' }}>
          <Row>
            <Text label="Name" value={d.name} onChange={(v) => edit(i, { name: v })} />
            <Text label="Path" value={d.path} onChange={(v) => edit(i, { path: v })} />
            <Remove label="Remove data source" onClick={() => set(list.filter((_, k) => k !== i))} />
          </Row>
          <Row>
            <Choice label="Format" value={d.format} options={['csv', 'json']} onChange={(v) => edit(i, { format: v })} />
            <Choice label="Share" value={d.share} options={['all', 'thread', 'random', 'once']} onChange={(v) => edit(i, { share: v })} />
            <Text label="Delimiter" value={d.delimiter} onChange={(v) => edit(i, { delimiter: v || undefined })} />
          </Row>
          <Row>
            <Flag label="Recycle" checked={d.recycle === true} onChange={(v) => edit(i, { recycle: v })} />
            <Flag label="Stop at EOF" checked={d.stopAtEOF === true} onChange={(v) => edit(i, { stopAtEOF: v })} />
            <Flag label="No header row" checked={d.noHeader === true} onChange={(v) => edit(i, { noHeader: v })} />
          </Row>
        </Box>
      ))}
      <Box>
        <Button size="small" variant="outlined" onClick={() => set([...list, { name: '', path: '', format: 'csv', share: 'all' }])}>
          Add data source
        </Button>
      </Box>
    </Section>
  );
}

function Thresholds({ plan, onChange }: { plan: Plan; onChange: (p: Plan) => void }) {
  const list: Obj[] = plan.thresholds ?? [];
  const set = (next: Obj[]) => onChange({ ...plan, thresholds: next });
  const edit = (i: number, patch: Obj) => set(list.map((d, k) => (k === i ? { ...d, ...patch } : d)));
  return (
    <Section>
      <Title>Thresholds</Title>
      {list.length === 0 && <Typography variant="body2">No thresholds.</Typography>}
      {list.map((t, i) => (
        <Row key={i}>
          <Text label="Expression" hint="p95<300" value={t.expr} onChange={(v) => edit(i, { expr: v })} />
          <Text label="Label" value={t.label} onChange={(v) => edit(i, { label: v || undefined })} />
          <Text label="Group" value={t.group} onChange={(v) => edit(i, { group: v || undefined })} />
          <Num label="Delay abort eval (ms)" value={t.delayAbortEval} onChange={(v) => edit(i, { delayAbortEval: v })} />
          <Flag label="Abort on fail" checked={t.abortOnFail === true} onChange={(v) => edit(i, { abortOnFail: v })} />
          <Remove label="Remove threshold" onClick={() => set(list.filter((_, k) => k !== i))} />
        </Row>
      ))}
      <Box>
        <Button size="small" variant="outlined" onClick={() => set([...list, { expr: '' }])}>
          Add threshold
        </Button>
      </Box>
    </Section>
  );
}

const LOAD_FIELDS: Record<string, [string, string, 'n' | 'ms'][]> = {
  load: [['Users', 'users', 'n'], ['Duration (ms)', 'duration', 'ms'], ['Ramp up (ms)', 'rampUp', 'ms'], ['Ramp down (ms)', 'rampDown', 'ms']],
  stages: [],
  arrival: [['Rate (req/s)', 'rate', 'n'], ['Max VUs', 'maxVUs', 'n'], ['Pre-alloc VUs', 'preAllocVUs', 'n'], ['Duration (ms)', 'duration', 'ms']],
  capacity: [['Start users', 'startUsers', 'n'], ['Step', 'step', 'n'], ['Step duration (ms)', 'stepDuration', 'ms'], ['Fail rate', 'failRate', 'n'], ['SLO latency (ms)', 'sloLatency', 'ms']],
  spike: [['Base users', 'users', 'n'], ['Spike users', 'spikeUsers', 'n'], ['Spike duration (ms)', 'spikeDuration', 'ms']],
  soak: [['Duration (ms)', 'duration', 'ms']],
};

function Group({ group, onChange }: { group: ThreadGroup; onChange: (g: ThreadGroup) => void }) {
  const load = group.load ?? {};
  const vars = Object.entries((group.variables ?? {}) as Record<string, string>);
  const setVars = (rows: [string, string][]) => onChange({ ...group, variables: Object.fromEntries(rows) });
  const stages: Obj[] = load.stages ?? [];
  return (
    <Section>
      <Title>Thread group</Title>
      <Row>
        <Text label="Name" value={group.name} onChange={(v) => onChange({ ...group, name: v })} />
        <Num label="Start after (ms)" value={group.startAfter} onChange={(v) => onChange({ ...group, startAfter: v })} />
        <Num label="Iterations" value={group.iterations} onChange={(v) => onChange({ ...group, iterations: v })} />
        <Choice label="On error" value={group.onError ?? 'continue'} options={ON_ERROR} onChange={(v) => onChange({ ...group, onError: v })} />
      </Row>
      <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>Load profile</Typography>
      <Row>
        <Choice label="Kind" value={load.kind} options={KINDS} onChange={(v) => onChange({ ...group, load: { kind: v, ...LOAD_DEFAULTS[v] } })} />
        {(LOAD_FIELDS[load.kind] ?? []).map(([label, key]) => (
          <Num key={key} label={label} value={load[key]} onChange={(v) => onChange({ ...group, load: { ...load, [key]: v } })} />
        ))}
      </Row>
      {load.kind === 'stages' && (
        <>
          {stages.map((st, i) => (
            <Row key={i}>
              <Num label="Duration (ms)" value={st.duration} onChange={(v) => onChange({ ...group, load: { ...load, stages: stages.map((x, k) => (k === i ? { ...x, duration: v } : x)) } })} />
              <Num label="Users" value={st.users} onChange={(v) => onChange({ ...group, load: { ...load, stages: stages.map((x, k) => (k === i ? { ...x, users: v } : x)) } })} />
              <Remove label="Remove stage" onClick={() => onChange({ ...group, load: { ...load, stages: stages.filter((_, k) => k !== i) } })} />
            </Row>
          ))}
          <Box>
            <Button size="small" variant="outlined" onClick={() => onChange({ ...group, load: { ...load, stages: [...stages, { duration: 10_000, users: 1 }] } })}>
              Add stage
            </Button>
          </Box>
        </>
      )}
      <Typography sx={{ fontSize: 'var(--text-sm)', fontWeight: 600 }}>Variables</Typography>
      {vars.map(([k, v], i) => (
        <Row key={i}>
          <Text label="Key" value={k} onChange={(x) => setVars(vars.map((r, j) => (j === i ? [x, r[1]] : r)))} />
          <Text label="Value" value={v} onChange={(x) => setVars(vars.map((r, j) => (j === i ? [r[0], x] : r)))} />
          <Remove label="Remove variable" onClick={() => setVars(vars.filter((_, j) => j !== i))} />
        </Row>
      ))}
      <Box>
        <Button size="small" variant="outlined" onClick={() => setVars([...vars, ['', '']])}>
          Add variable
        </Button>
      </Box>
    </Section>
  );
}

function HttpStep({ step, onChange }: { step: Step; onChange: (s: Step) => void }) {
  const [tab, setTab] = useState('body');
  const http = step.http ?? {};
  const setHttp = (patch: Obj) => onChange({ ...step, http: { ...http, ...patch } });
  const body: Obj = http.body ?? {};
  const auth: Obj = http.auth ?? {};
  const assertions: Obj[] = step.assertions ?? [];
  const extractors: Obj[] = step.extractors ?? [];
  const editAssertion = (i: number, a: Obj) => onChange({ ...step, assertions: assertions.map((x, k) => (k === i ? a : x)) });
  const editExtractor = (i: number, e: Obj) => onChange({ ...step, extractors: extractors.map((x, k) => (k === i ? e : x)) });
  return (
    <Section>
      <Row>
        <Text label="Name" value={step.name} onChange={(v) => onChange({ ...step, name: v || undefined })} />
        <Flag label="Enabled" checked={step.enabled !== false} onChange={(v) => onChange({ ...step, enabled: v })} />
      </Row>
      <Row>
        <Choice label="Method" value={http.method ?? 'GET'} options={METHODS} onChange={(v) => setHttp({ method: v })} />
        <Text label="URL" wide value={http.url} onChange={(v) => setHttp({ url: v })} />
      </Row>
      <Row>
        <Num label="Timeout (ms)" value={http.timeout} onChange={(v) => setHttp({ timeout: v })} />
        <Text label="Success status" hint="200-299" value={http.successStatus} onChange={(v) => setHttp({ successStatus: v || undefined })} />
        <Flag label="Follow redirects" checked={http.followRedirects !== false} onChange={(v) => setHttp({ followRedirects: v })} />
        <Flag label="Capture body" checked={http.captureBody === true} onChange={(v) => setHttp({ captureBody: v })} />
        <Flag label="Fail on assertion" checked={http.failOnAssertion !== false} onChange={(v) => setHttp({ failOnAssertion: v })} />
      </Row>
      <Pairs label="Headers" pairs={http.headers} onChange={(p) => setHttp({ headers: p })} />
      <Pairs label="Query params" pairs={http.query} onChange={(p) => setHttp({ query: p })} />
      <SubTabs
        tabs={[
          { label: 'Body', value: 'body' },
          { label: 'Auth', value: 'auth' },
          { label: 'Assertions', value: 'assertions' },
          { label: 'Extractors', value: 'extractors' },
          { label: 'Scripts', value: 'scripts' },
        ]}
        value={tab}
        onChange={setTab}
      />
      {tab === 'body' && (
        <Section>
          <Choice label="Type" value={body.type ?? 'raw'} options={BODY_TYPES} labels={{ grpc: 'gRPC-web' }} onChange={(v) => setHttp({ body: { ...body, type: v } })} />
          {body.type === 'file' && <Text label="File path" value={body.file} onChange={(v) => setHttp({ body: { ...body, file: v } })} />}
          {body.type === 'graphql' && (
            <>
              <Text label="Query" hint="query { ... }" multiline mono wide value={body.query} onChange={(v) => setHttp({ body: { ...body, query: v } })} />
              <GraphqlVariables value={body.variables} onChange={(v) => setHttp({ body: { ...body, variables: v } })} />
            </>
          )}
          {body.type === 'grpc' && (
            <>
              <Row>
                <Text label="Service" hint="myapp.UserService" value={body.service} onChange={(v) => setHttp({ body: { ...body, service: v } })} />
                <Text label="Method" hint="GetUser" value={body.method} onChange={(v) => setHttp({ body: { ...body, method: v } })} />
              </Row>
              <Typography variant="body2" sx={{ color: 'var(--color-text-muted)' }}>
                The URL field above keeps only its scheme and host — its path is ignored and replaced with /Service/Method at request time.
              </Typography>
            </>
          )}
          <Text label="Body" hint={body.type === 'grpc' ? 'Request message (JSON)' : 'Request body'} multiline mono wide value={body.content} onChange={(v) => setHttp({ body: { ...body, content: v } })} />
          {body.type !== 'graphql' && body.type !== 'grpc' && <Text label="Content-Type" value={body.contentType} onChange={(v) => setHttp({ body: { ...body, contentType: v || undefined } })} />}
        </Section>
      )}
      {tab === 'auth' && (
        <Section>
          <Choice label="Type" value={auth.type ?? 'none'} options={['none', 'bearer', 'basic', 'brevane']} onChange={(v) => setHttp({ auth: v === 'none' ? undefined : { type: v } })} />
          {auth.type === 'bearer' && <Text label="Token" value={auth.token} onChange={(v) => setHttp({ auth: { ...auth, token: v } })} />}
          {auth.type === 'basic' && (
            <Row>
              <Text label="Username" value={auth.username} onChange={(v) => setHttp({ auth: { ...auth, username: v } })} />
              <Text label="Password" type="password" value={auth.password} onChange={(v) => setHttp({ auth: { ...auth, password: v } })} />
            </Row>
          )}
          {auth.type === 'brevane' && <Typography variant="body2">Uses the signed-in Brevane session token, same as the app's other requests.</Typography>}
        </Section>
      )}
      {tab === 'assertions' && (
        <Section>
          {assertions.length === 0 && <Typography variant="body2">No assertions.</Typography>}
          {assertions.map((a, i) => (
            <Row key={i}>
              <Choice label="Type" value={a.type} options={ASSERTIONS} onChange={(v) => editAssertion(i, { type: v, name: a.name, not: a.not })} />
              <Text label="Name" value={a.name} onChange={(v) => editAssertion(i, { ...a, name: v || undefined })} />
              {a.type === 'status' && (
                <>
                  <Text label="Status codes" hint="200,201" value={(a.status ?? []).join(',')} onChange={(v) => editAssertion(i, { ...a, status: v.split(',').map((x) => Number(x.trim())).filter((n) => x_ok(n)) })} />
                  <Text label="Range" hint="200-299" value={a.range} onChange={(v) => editAssertion(i, { ...a, range: v || undefined })} />
                </>
              )}
              {a.type === 'header' && (
                <>
                  <Text label="Header" value={a.header} onChange={(v) => editAssertion(i, { ...a, header: v })} />
                  <Text label="Value" value={a.value} onChange={(v) => editAssertion(i, { ...a, value: v })} />
                </>
              )}
              {a.type === 'bodyContains' && <Text label="Contains" value={a.value} onChange={(v) => editAssertion(i, { ...a, value: v })} />}
              {a.type === 'bodyRegex' && <Text label="Pattern" value={a.pattern} onChange={(v) => editAssertion(i, { ...a, pattern: v })} />}
              {a.type === 'jsonpath' && (
                <>
                  <Text label="Path" hint="$.data.id" value={a.path} onChange={(v) => editAssertion(i, { ...a, path: v })} />
                  <Text label="Op" hint="==" value={a.op} onChange={(v) => editAssertion(i, { ...a, op: v })} />
                  <Text label="Value" value={a.value} onChange={(v) => editAssertion(i, { ...a, value: v })} />
                </>
              )}
              {a.type === 'responseTime' && <Num label="Max (ms)" value={a.max} onChange={(v) => editAssertion(i, { ...a, max: v })} />}
              {a.type === 'size' && <Num label="Max bytes" value={a.maxBytes} onChange={(v) => editAssertion(i, { ...a, maxBytes: v })} />}
              <Flag label="Not" checked={a.not === true} onChange={(v) => editAssertion(i, { ...a, not: v })} />
              <Remove label="Remove assertion" onClick={() => onChange({ ...step, assertions: assertions.filter((_, k) => k !== i) })} />
            </Row>
          ))}
          <Box>
            <Button size="small" variant="outlined" onClick={() => onChange({ ...step, assertions: [...assertions, { type: 'status' }] })}>
              Add assertion
            </Button>
          </Box>
        </Section>
      )}
      {tab === 'extractors' && (
        <Section>
          {extractors.length === 0 && <Typography variant="body2">No extractors.</Typography>}
          {extractors.map((e, i) => (
            <Row key={i}>
              <Choice label="Type" value={e.type} options={EXTRACTORS} onChange={(v) => editExtractor(i, { type: v, var: e.var })} />
              <Text label="Variable" value={e.var} onChange={(v) => editExtractor(i, { ...e, var: v })} />
              {e.type === 'jsonpath' && <Text label="Path" hint="$.data.id" value={e.path} onChange={(v) => editExtractor(i, { ...e, path: v })} />}
              {e.type === 'regex' && (
                <>
                  <Text label="Pattern" value={e.pattern} onChange={(v) => editExtractor(i, { ...e, pattern: v })} />
                  <Num label="Group" value={e.group} onChange={(v) => editExtractor(i, { ...e, group: v })} />
                </>
              )}
              {e.type === 'header' && <Text label="Header" value={e.header} onChange={(v) => editExtractor(i, { ...e, header: v })} />}
              {e.type === 'cookie' && <Text label="Cookie" value={e.cookie} onChange={(v) => editExtractor(i, { ...e, cookie: v })} />}
              <Text label="Default" value={e.default} onChange={(v) => editExtractor(i, { ...e, default: v || undefined })} />
              <Flag label="Required" checked={e.required === true} onChange={(v) => editExtractor(i, { ...e, required: v })} />
              <Remove label="Remove extractor" onClick={() => onChange({ ...step, extractors: extractors.filter((_, k) => k !== i) })} />
            </Row>
          ))}
          <Box>
            <Button size="small" variant="outlined" onClick={() => onChange({ ...step, extractors: [...extractors, { type: 'jsonpath', var: '' }] })}>
              Add extractor
            </Button>
          </Box>
        </Section>
      )}
      {tab === 'scripts' && (
        <Section>
          <Text label="Pre-request script" multiline mono wide value={step.preScript} onChange={(v) => onChange({ ...step, preScript: v || undefined })} />
          <Text label="Post-response script" multiline mono wide value={step.postScript} onChange={(v) => onChange({ ...step, postScript: v || undefined })} />
        </Section>
      )}
    </Section>
  );
}

const x_ok = (n: number) => Number.isFinite(n) && n > 0;

/** GraphQL variables as JSON, taken when the box loses focus: empty unsets them, an object sets them. */
function GraphqlVariables({ value, onChange }: { value: unknown; onChange: (v: Obj | undefined) => void }) {
  const [text, setText] = useState(() => (value && typeof value === 'object' ? JSON.stringify(value, null, 2) : ''));
  const [error, setError] = useState<string | null>(null);
  const take = () => {
    if (text.trim() === '') {
      setError(null);
      onChange(undefined);
      return;
    }
    try {
      const v = JSON.parse(text);
      if (!v || typeof v !== 'object' || Array.isArray(v)) setError('Must be a JSON object');
      else {
        setError(null);
        onChange(v);
      }
    } catch (err) {
      setError((err instanceof Error && err.message) || 'Invalid JSON');
    }
  };
  return (
    <Box onBlur={take} sx={{ display: 'flex', flexDirection: 'column', gap: 0.5 }}>
      <Text label="Variables (JSON)" hint="{}" multiline mono wide value={text} onChange={setText} />
      {error && <Typography sx={{ color: 'var(--color-status-error)', fontSize: 'var(--text-xs)' }}>{error}</Typography>}
    </Box>
  );
}

function OtherStep({ step, onChange }: { step: Step; onChange: (s: Step) => void }) {
  const common = (
    <Row>
      <Text label="Name" value={step.name} onChange={(v) => onChange({ ...step, name: v || undefined })} />
      <Flag label="Enabled" checked={step.enabled !== false} onChange={(v) => onChange({ ...step, enabled: v })} />
    </Row>
  );
  const think: Obj = step.think ?? {};
  const loop: Obj = step.loop ?? {};
  const ws: Obj = step.ws ?? {};
  const setWs = (patch: Obj) => onChange({ ...step, ws: { ...ws, ...patch } });
  return (
    <Section>
      {common}
      {step.type === 'think' && (
        <Row>
          <Choice label="Kind" value={think.kind} options={['fixed', 'uniform', 'gaussian']} onChange={(v) => onChange({ ...step, think: { ...think, kind: v } })} />
          {think.kind === 'fixed' && <Num label="Duration (ms)" value={think.duration} onChange={(v) => onChange({ ...step, think: { ...think, duration: v } })} />}
          {think.kind === 'uniform' && (
            <>
              <Num label="Min (ms)" value={think.min} onChange={(v) => onChange({ ...step, think: { ...think, min: v } })} />
              <Num label="Max (ms)" value={think.max} onChange={(v) => onChange({ ...step, think: { ...think, max: v } })} />
            </>
          )}
          {think.kind === 'gaussian' && (
            <>
              <Num label="Mean (ms)" value={think.mean} onChange={(v) => onChange({ ...step, think: { ...think, mean: v } })} />
              <Num label="Std dev (ms)" value={think.stdDev} onChange={(v) => onChange({ ...step, think: { ...think, stdDev: v } })} />
            </>
          )}
        </Row>
      )}
      {step.type === 'loop' && (
        <Row>
          <Choice
            label="Loop"
            value={'while' in loop ? 'While expression' : 'Fixed count'}
            options={['Fixed count', 'While expression']}
            onChange={(v) =>
              onChange({ ...step, loop: v === 'Fixed count' ? { count: loop.count ?? 1, maxIterations: loop.maxIterations } : { while: loop.while ?? '', maxIterations: loop.maxIterations } })
            }
          />
          {'while' in loop ? (
            <Text label="While expression" value={loop.while} onChange={(v) => onChange({ ...step, loop: { ...loop, while: v } })} />
          ) : (
            <Num label="Count" value={loop.count ?? 1} onChange={(v) => onChange({ ...step, loop: { ...loop, count: v } })} />
          )}
          <Num label="Max iterations" value={loop.maxIterations} onChange={(v) => onChange({ ...step, loop: { ...loop, maxIterations: v } })} />
        </Row>
      )}
      {step.type === 'if' && (
        <>
          <Text label="Expression" wide value={step.if?.expression} onChange={(v) => onChange({ ...step, if: { ...step.if, expression: v } })} />
          <Typography variant="body2" sx={{ color: 'var(--color-text-muted)' }}>
            Add children in the tree: steps under this node run when true, steps under "Else" run when false.
          </Typography>
        </>
      )}
      {step.type === 'ws' && (
        <Section>
          <Choice label="Action" value={ws.action} options={['connect', 'send', 'expect', 'close']} onChange={(v) => setWs({ action: v })} />
          {ws.action === 'connect' && (
            <>
              <Text label="URL" hint="wss://{{host}}/socket" wide value={ws.url} onChange={(v) => setWs({ url: v })} />
              <Pairs label="Headers" pairs={ws.headers} onChange={(p) => setWs({ headers: p })} />
            </>
          )}
          {ws.action === 'send' && (
            <Row>
              <Text label="Payload" wide value={ws.payload} onChange={(v) => setWs({ payload: v })} />
              <Flag label="Binary frame" checked={ws.binary === true} onChange={(v) => setWs({ binary: v })} />
            </Row>
          )}
          {ws.action === 'expect' && (
            <Row>
              <Text label="Match" value={ws.match} onChange={(v) => setWs({ match: v })} />
              <Flag label="Regex match" checked={ws.regex === true} onChange={(v) => setWs({ regex: v })} />
              <Num label="Timeout (ms)" value={ws.timeout} onChange={(v) => setWs({ timeout: v })} />
            </Row>
          )}
          <Text label="Connection ID" value={ws.connId} onChange={(v) => setWs({ connId: v || undefined })} />
          <Typography variant="caption" sx={{ color: 'var(--color-text-muted)' }}>
            {ws.action === 'connect'
              ? "Names this VU's connection so later send/expect/close steps can target it. Leave blank for the default, implicit single connection."
              : ws.action === 'close'
                ? 'Leave blank to close the default, implicit connection.'
                : 'Leave blank to use the default, implicit connection.'}
          </Typography>
        </Section>
      )}
    </Section>
  );
}

export function PlanDetail({ plan, selection, onChange }: { plan: Plan; selection: string | null; onChange: (p: Plan) => void }) {
  if (selection === 'dataSources') return <DataSources plan={plan} onChange={onChange} />;
  if (selection === 'thresholds') return <Thresholds plan={plan} onChange={onChange} />;
  const path = selection ? parseLocation(selection) : null;
  const node = selection ? getAt(plan, selection) : undefined;
  if (!path || !node)
    return <EmptyState title="Nothing selected" description="Select a thread group, step, or plan-level setting from the tree." sx={{ height: 'auto', py: 6 }} />;
  if (path.hops.length === 0) return <Group key={selection} group={node as ThreadGroup} onChange={(g) => onChange(replaceGroup(plan, path.group, g))} />;
  const step = node as Step;
  const set = (s: Step) => onChange(replaceStep(plan, selection!, s));
  return step.type === 'http' ? <HttpStep key={selection} step={step} onChange={set} /> : <OtherStep key={selection} step={step} onChange={set} />;
}
