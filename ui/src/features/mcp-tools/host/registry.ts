import type { JsonSchema } from './validate';
import type { ToolResult } from './result';

// The tools, resources and prompts the assistant sees, kept only here; the
// native side gets their description (the registration) once per page load.

export interface CallContext {
  callId: string;
  /** Aborted when nobody waits for the call any more (time-out or the assistant's cancel): stop the work. */
  signal?: AbortSignal;
}

export interface ToolDefinition {
  name: string;
  description: string;
  inputSchema: JsonSchema;
  readOnly?: boolean;
  /**
   * A read through a connection to another party (a database, the account
   * service): begun, it stays with its page, never run again on another.
   */
  reachesOut?: boolean;
  destructive?: boolean;
  idempotent?: boolean;
  timeoutMs?: number;
  /** "shared" runs at once; absent runs on the exclusive queue. */
  concurrency?: 'shared';
  requiresDeletes?: boolean;
  handler(args: Record<string, unknown>, ctx: CallContext): Promise<ToolResult> | ToolResult;
}

export interface ResourceContents {
  contents: { uri: string; mimeType: string; text: string }[];
}
export interface ResourceDefinition {
  uri: string;
  isTemplate?: boolean;
  name: string;
  description: string;
  mimeType: string;
  read(uri: string): Promise<ResourceContents> | ResourceContents;
}

export interface PromptArgument {
  name: string;
  description: string;
  required: boolean;
}
export interface PromptAnswer {
  description: string;
  messages: { role: 'user' | 'assistant'; content: { type: 'text'; text: string } }[];
}
export interface PromptDefinition {
  name: string;
  description: string;
  arguments: PromptArgument[];
  get(args: Record<string, unknown>): Promise<PromptAnswer> | PromptAnswer;
}

export const INSTRUCTIONS =
  'Brevane is a desktop API client. Start with `list_workspaces` → `get_workspace_tree`. Ids are UUIDs. Writes create local drafts visible in the UI immediately; the user publishes them with Ctrl+S. Secrets are masked; use `execute_request` to send with real values.';

const TOOL_NAME = /^[A-Za-z0-9_-]{1,128}$/;

const tools = new Map<string, ToolDefinition>();
const resources = new Map<string, ResourceDefinition>();
const prompts = new Map<string, PromptDefinition>();

/** A schema as clients accept it: always an object schema, whatever the definition left out. */
export function objectSchema(schema: JsonSchema | undefined): JsonSchema {
  const s = schema && typeof schema === 'object' && !Array.isArray(schema) ? schema : {};
  return { ...s, type: 'object', properties: s.properties ?? {} };
}

export function registerTool(def: ToolDefinition): void {
  if (!TOOL_NAME.test(def.name)) throw new Error(`Invalid MCP tool name: ${def.name}`);
  // Replacing an entry keeps its first place; a new one goes to the end.
  tools.set(def.name, { ...def, inputSchema: objectSchema(def.inputSchema) });
}
export const registerResource = (def: ResourceDefinition) => void resources.set(def.uri, def);
export const registerPrompt = (def: PromptDefinition) => void prompts.set(def.name, def);

export const findTool = (name: string) => tools.get(name);
export const findPrompt = (name: string) => prompts.get(name);
export const listTools = () => [...tools.values()];
export const listResources = () => [...resources.values()];
export const listPrompts = () => [...prompts.values()];

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
function templatePattern(uri: string): RegExp {
  const parts = uri.split(/(\{[^{}]*\})/);
  return new RegExp(`^${parts.map((p) => (/^\{[^{}]*\}$/.test(p) ? '[^/]+' : escapeRegExp(p))).join('')}$`);
}

/** The resource registered under exactly this URI, else the first whose pattern matches it. */
export function findResource(uri: string): ResourceDefinition | undefined {
  const exact = resources.get(uri);
  if (exact) return exact;
  return listResources().find((r) => templatePattern(r.uri).test(uri));
}

export function buildRegistration() {
  return {
    tools: listTools().map((t) => {
      const spec: { name: string; timeoutMs?: number } & Record<string, unknown> = {
        name: t.name,
        description: t.description,
        inputSchema: t.inputSchema,
        readOnly: t.readOnly === true,
        destructive: t.destructive === true,
        idempotent: t.idempotent === true,
      };
      if (typeof t.timeoutMs === 'number') spec.timeoutMs = t.timeoutMs;
      return spec;
    }),
    resources: listResources()
      .filter((r) => !r.isTemplate)
      .map((r) => ({ uri: r.uri, name: r.name, description: r.description, mimeType: r.mimeType })),
    resourceTemplates: listResources()
      .filter((r) => r.isTemplate)
      .map((r) => ({ uriTemplate: r.uri, name: r.name, description: r.description, mimeType: r.mimeType })),
    prompts: listPrompts().map((p) => ({ name: p.name, description: p.description, arguments: p.arguments })),
    instructions: INSTRUCTIONS,
  };
}

/** For tests: empty registries. */
export function clearRegistries(): void {
  tools.clear();
  resources.clear();
  prompts.clear();
}
