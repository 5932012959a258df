import type { JsonSchema } from '../host/validate';

// The input schemas several tool families share, with the descriptions the
// assistant reads.

export const REQUEST_KIND_ENUM = ['http', 'websocket', 'graphql', 'grpc', 'mqtt'];

export const str = (description?: string, extra: JsonSchema = {}): JsonSchema => ({ type: 'string', ...(description ? { description } : {}), ...extra });
export const idArg = (description: string): JsonSchema => str(description, { minLength: 1 });
export const bool = (description?: string): JsonSchema => ({ type: 'boolean', ...(description ? { description } : {}) });
export const int = (description: string, minimum?: number, maximum?: number): JsonSchema => ({
  type: 'integer',
  description,
  ...(minimum !== undefined ? { minimum } : {}),
  ...(maximum !== undefined ? { maximum } : {}),
});
export const obj = (properties: Record<string, JsonSchema>, required: string[] = [], description?: string): JsonSchema => ({
  type: 'object',
  ...(description ? { description } : {}),
  properties,
  ...(required.length ? { required } : {}),
});

export const workspaceIdArg = str('Workspace id. Defaults to the active workspace.');
export const environmentIdArg = str("Environment id to resolve {{variables}} from. Defaults to the workspace's active environment.");
export const methodArg = str('HTTP method, upper case (GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS; custom verbs are accepted).');

const rowProps = {
  key: str(),
  value: str('May contain {{variables}}.'),
  enabled: bool('Defaults to true.'),
  description: str(),
};
export const headerRow = obj(rowProps, ['key', 'value']);
export const paramRow = obj(
  { ...rowProps, in: str('Defaults to "query". Path params fill `:name` segments of the URL.', { enum: ['query', 'path'] }) },
  ['key', 'value'],
);
const formRow = obj({ key: str(), value: str(), enabled: bool() }, ['key', 'value']);
export const bodyArg = obj(
  {
    type: str(undefined, { enum: ['none', 'raw', 'form-data', 'x-www-form-urlencoded'] }),
    rawContentType: str('For type "raw". Defaults to "json".', { enum: ['text', 'json', 'html', 'xml'] }),
    raw: str(),
    formData: { type: 'array', items: formRow },
    urlEncoded: { type: 'array', items: formRow },
  },
  [],
  'Request body. Only the field matching `type` is used.',
);
export const authArg = obj(
  {
    type: str(undefined, { enum: ['none', 'inherit', 'bearer', 'basic'] }),
    bearerToken: str(),
    basicUsername: str(),
    basicPassword: str(),
  },
  [],
  '"inherit" uses the nearest parent folder/collection auth.',
);
export const graphqlArg = obj(
  { query: str(), variables: str('The variables as a JSON object text.') },
  [],
  'kind "graphql" only: the query editor content. Omitted fields are left as-is.',
);
export const grpcArg = obj(
  {
    proto: str('.proto source'),
    service: str('Fully qualified service name; the URL gets /<service>/<method> appended when sent.'),
    method: str('RPC method name'),
    body: str('Request message as JSON, may contain {{variables}}.'),
  },
  [],
  'kind "grpc" only: proto + target method + message. Omitted fields are left as-is.',
);
export const scriptArg = str("JavaScript run by Brevane's script engine (see get_script_api_reference). Empty string clears it.");
const SETTINGS_TEXT =
  "This request's own settings overrides, key → value (see get_effective_settings for the keys of its kind). REPLACES the request's overrides; a key set to null, or left out, inherits from folder/collection/workspace.";
export const requestSettingsArg = (extra = ''): JsonSchema => ({ type: extra ? ['object', 'null'] : 'object', description: SETTINGS_TEXT + extra, additionalProperties: true });
export const inheritedSettingsArg = (extra = ''): JsonSchema => ({
  type: ['object', 'null'],
  description: `Inherited defaults per kind, e.g. {"http": {"verifySsl": false}}. REPLACES the whole map at this level; a kind or key left out inherits from the next level up.${extra}`,
  additionalProperties: { type: ['object', 'null'] },
});
