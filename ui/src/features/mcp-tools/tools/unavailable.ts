import { failed } from '../host/errors';
import type { ToolDefinition } from '../host/registry';
import type { JsonSchema } from '../host/validate';
import { bool, environmentIdArg, idArg, int, methodArg, obj, str, workspaceIdArg } from './schemas';

// Tools of areas this program does not have yet (mock servers, tunnels, load
// tests). They are listed so an assistant sees the whole catalogue
// and learns why a call cannot be served, and each answers that it is not
// available rather than doing anything.

type Annot = Pick<ToolDefinition, 'readOnly' | 'destructive' | 'idempotent' | 'timeoutMs' | 'concurrency' | 'requiresDeletes'>;
const RO: Annot = { readOnly: true, concurrency: 'shared' };
const D: Annot = { destructive: true, requiresDeletes: true };

function family(area: string, list: [string, string, JsonSchema, Annot?][]): ToolDefinition[] {
  const message = `${area} are not available in this version of Brevane yet, so this tool cannot be used.`;
  return list.map(([name, description, inputSchema, annot]) => ({
    name,
    description,
    inputSchema,
    ...(annot ?? {}),
    handler: () => {
      throw failed(message);
    },
  }));
}

const mockId = idArg('Id of the mock (from list_mocks).');
const scenarioId = idArg('Id of the mock scenario (from get_mock).');
const port = int('Preferred local port. If it\'s busy the runner picks a free one.', 1, 65535);
const config = { type: 'object', description: 'Configure-overlay options. Shallow patch: a given key replaces the stored value (nested objects are replaced wholesale), null removes it, omitted keys are kept.' };
const examples = { type: 'array', items: { type: 'object' } };
const script = str('Scenario script (JavaScript, run by the mock runner — not the request-script sandbox).');

export const mockTools = family('Mock servers', [
  ['list_mocks', 'Lists the mock servers of a workspace with their run status and local URL.', obj({ workspaceId: workspaceIdArg }), RO],
  ['get_mock', 'Returns a mock in full: Configure options (delay/jitter/error injection/rate limit/chaos/CORS/proxy/response mode), every scenario\'s script (its routes) and examples, and the runtime status/URL. Secret headers and proxy credentials are masked.', obj({ mockId, workspaceId: str('Workspace the mock belongs to. Defaults to the active workspace.') }, ['mockId']), RO],
  ['get_mock_logs', 'Returns the most recent requests a running (or recently run) mock served, newest first: method, path, status, matched scenario/example, duration and which overlay effects applied. Secret headers are masked.', obj({ mockId, limit: int('Max entries. Defaults to 50.', 1, 500), includeBodies: bool('Include headers and (truncated) request/response bodies. Defaults to false.') }, ['mockId']), RO],
  ['create_mock', 'Creates a mock server in the active workspace with one scenario. Either give the scenario\'s script/examples yourself, or pass fromCollectionId to generate it from a collection/folder (one example per request, from its saved snapshots). Does not start it — call start_mock.', obj({ name: str('Defaults to "New Mock" (or "<collection> Mock" with fromCollectionId).', { minLength: 1 }), description: str(), preferredPort: port, config, fromCollectionId: str('Collection or folder id to generate the mock from. script/examples then override the generated ones only if given.'), scenarioName: str('Name of the initial scenario. Defaults to "default".', { minLength: 1 }), script, examples })],
  ['update_mock', 'Updates a mock\'s name, description, preferred port, default scenario and/or Configure options (patched, see config). A running mock gets config changes live; a port change applies on the next start. Edit routes with update_mock_scenario.', obj({ mockId, name: str(undefined, { minLength: 1 }), description: str(), preferredPort: port, defaultScenarioId: { type: ['string', 'null'], description: 'Id of the scenario served by default (null = the first one).' }, config }, ['mockId'])],
  ['create_mock_scenario', 'Adds a scenario (an alternative route set: script + examples) to a mock. A running mock is hot-reloaded.', obj({ mockId, name: str('Defaults to "scenario-<n>".', { minLength: 1 }), script, examples, makeDefault: bool("Make it the mock's default scenario. Defaults to false.") }, ['mockId'])],
  ['update_mock_scenario', 'Edits a mock scenario: rename, replace its script (routes), replace/append/remove examples, or make it the default. A running mock is hot-reloaded.', obj({ mockId, scenarioId, name: str(undefined, { minLength: 1 }), script, examples, appendExamples: examples, removeExamples: { type: 'array', items: { type: 'string' }, description: 'Names of examples to remove.' }, makeDefault: bool("true makes this the mock's default scenario.") }, ['mockId', 'scenarioId'])],
  ['start_mock', 'Starts a mock\'s local server (no-op if already running) and waits until it listens. Returns status, port and URL (http://localhost:<port>) — the port may differ from preferredPort if that one was busy.', obj({ mockId, environmentId: str('Environment to resolve into brevane.variables for this start: an id or "active". Defaults to the mock\'s configured environmentId (none if unset).') }, ['mockId']), { idempotent: true, timeoutMs: 30_000 }],
  ['stop_mock', "Stops a mock's local server (no-op if it isn't running) and waits for it to exit.", obj({ mockId }, ['mockId']), { idempotent: true, timeoutMs: 15_000 }],
  ['delete_mock_scenario', "Deletes one scenario of a mock. A mock's last remaining scenario cannot be deleted.", obj({ mockId, scenarioId }, ['mockId', 'scenarioId']), D],
  ['delete_mock', 'Deletes a mock and all its scenarios, stopping its server (and public share) first if running.', obj({ mockId }, ['mockId']), D],
]);

const tunnelId = idArg('Id of a standalone tunnel (from list_tunnels).');
const capturedId = int('Captured request id (`requestId` from get_tunnel_traffic).', 0);

export const tunnelTools = family('Tunnels', [
  ['list_tunnels', "Lists the signed-in account's standalone tunnels (Tunnels sidebar module): local target, requested subdomain, live status (stopped/connecting/online/reconnecting/error), current public URL while online, and traffic counters.", obj({}), RO],
  ['get_tunnel', 'Returns one standalone tunnel with its live status and public URL, re-reading the status from the tunnel engine.', obj({ tunnelId }, ['tunnelId']), RO],
  ['create_tunnel', 'Creates a standalone tunnel that will expose a local HTTP/HTTPS service (e.g. localhost:3000) on a public URL. Does not start it — call start_tunnel next.', obj({ name: str('Display name. Defaults to "New Tunnel".'), localTarget: str('Local service to expose: "localhost:3000", "3000", ":3000", "http://127.0.0.1:8080" or "[::1]:3000". Defaults to "localhost:3000".'), subdomain: str('Requested subdomain label. Omit for a random one assigned by the server.') })],
  ['update_tunnel', 'Renames a standalone tunnel and/or changes its local target or requested subdomain. Changing the target or subdomain requires the tunnel to be stopped (stop_tunnel first).', obj({ tunnelId, name: str('New display name.'), localTarget: str('New local target, e.g. "localhost:8080" or "8080".'), subdomain: { type: ['string', 'null'], description: '"" or null clears it, giving a random subdomain.' } }, ['tunnelId'])],
  ['start_tunnel', 'Starts (connects) a standalone tunnel and waits up to ~15s for it to come online, returning its public URL. The local target must be reachable for requests to succeed.', obj({ tunnelId }, ['tunnelId']), { idempotent: true, timeoutMs: 30_000 }],
  ['stop_tunnel', 'Stops a running standalone tunnel. The public URL stops serving immediately; captured traffic is kept.', obj({ tunnelId }, ['tunnelId']), { idempotent: true, timeoutMs: 15_000 }],
  ['get_tunnel_traffic', "Lists requests captured by a standalone tunnel's traffic inspector, newest first (the app keeps the last 500). Summaries only (method, path, status, timing, sizes) — use get_tunnel_request for headers and bodies.", obj({ tunnelId, limit: int('Max records to return. Defaults to 50.', 1, 200), offset: int('Records to skip (after filtering) for pagination. Defaults to 0.', 0), method: str('Only this HTTP method (case-insensitive).'), statusClass: str('"error" = transport failure / no response.', { enum: ['2xx', '3xx', '4xx', '5xx', 'error'] }), pathContains: str('Only records whose path+query contains this text (case-insensitive).') }, ['tunnelId']), RO],
  ['get_tunnel_request', 'Returns one captured tunnel request in full: request/response headers (credentials masked) and body samples (captured up to 64 KiB each; binary bodies are not returned).', obj({ tunnelId, requestId: capturedId, includeBodies: bool('Fetch the request/response body samples. Defaults to true.') }, ['tunnelId', 'requestId']), RO],
  ['replay_tunnel_request', "Re-sends a captured request (same method, path, headers and body) straight to the tunnel's local target, bypassing the public URL, and returns the new captured record. Works while the tunnel is stopped.", obj({ tunnelId, requestId: capturedId }, ['tunnelId', 'requestId']), { timeoutMs: 60_000 }],
  ['clear_tunnel_traffic', "Clears a standalone tunnel's captured traffic list and resets its request/byte counters (the tunnel keeps running).", obj({ tunnelId }, ['tunnelId']), { idempotent: true }],
  ['delete_tunnel', "Deletes a standalone tunnel (stopping it first if it's running) and closes its tab.", obj({ tunnelId }, ['tunnelId']), D],
]);

const loadTestId = idArg('Id of the load test (a tree item of kind "loadtest").');
const profile = {
  mode: str('Which config runs: "simple" or "plan".', { enum: ['simple', 'plan'] }),
  scenario: str('Load scenario.'),
  users: int('Concurrent virtual users.', 1),
  requests: int('Total requests (0 = until the duration ends).', 0),
  durationSecs: int('Run duration in seconds.', 1),
  insecure: bool('Skip TLS certificate checks.'),
};

export const loadTestTools = family('Load tests', [
  ['create_load_test', 'Creates a load test (tree item of kind "loadtest") inside a folder/collection. Target either a `url` (+ `method`) or `sourceNodeId` (a saved request becomes one HTTP step with its headers/body/auth; a folder becomes one step per request). Scenario params beyond scenario/users/requests/durationSecs/insecure need plan mode. Does not start a run — use run_load_test.', obj({ parentId: idArg('Id of the parent folder or collection.'), name: str('Defaults to "Load test: <target>".', { minLength: 1 }), url: str('Target URL. Required unless sourceNodeId is given.'), method: str('HTTP method for `url`. Defaults to GET.'), sourceNodeId: str('Id of a saved request or folder to build the load-test plan from (implies plan mode).', { minLength: 1 }), ...profile }, ['parentId'])],
  ['update_load_test', 'Updates a load test. Only the given fields change. Load-profile fields also apply to every thread group of the test\'s plan (if it has one). `url`/`method` update the Simple form, and a plan\'s HTTP step when the plan has exactly one. `sourceNodeId` REPLACES the plan with one rebuilt from that request/folder. `mode` switches which config runs.', obj({ loadTestId, name: str(undefined, { minLength: 1 }), url: str('Target URL for the Simple form (and a single-step plan).'), method: methodArg, sourceNodeId: str('Id of a saved request or folder to rebuild the plan from (replaces the existing plan, implies plan mode).'), ...profile }, ['loadTestId'])],
  ['run_load_test', 'Runs a saved load test with the load-test program and by default waits for the end, returning totals, rps, latency percentiles (ms), status and error distribution and the verdict. A non-local target must be a verified domain or address on the team server, otherwise the run fails with the instructions to verify it. If `timeoutMs` passes first the run keeps going — poll get_load_test_result or call stop_load_test. Saved (not unsaved-tab) config is used.', obj({ loadTestId, mode: str('Which config to run. Defaults to the one the load test was last saved in ("plan" if its Plan sub-view was active).', { enum: ['simple', 'plan'] }), wait: bool('Wait for the run to finish. Defaults to true; false returns right after start with the runId.'), timeoutMs: int('Max time to wait for completion, in ms. Defaults to 600000.', 1000, 3_300_000), environmentId: environmentIdArg }, ['loadTestId']), { concurrency: 'shared', timeoutMs: 3_600_000 }],
  ['stop_load_test', "Stops the running load test (whether started via MCP or from the app's Load Test tab). Returns the partial summary.", obj({ loadTestId }, ['loadTestId']), { concurrency: 'shared' }],
  ['get_load_test_result', 'Returns the latest run of a load test: the live/just-finished run if this app session has one (status, totals, rps, latency percentiles, status distribution, verdict), otherwise the most recent run saved in local run history.', obj({ loadTestId }, ['loadTestId']), RO],
]);
