import { failed, invalidArgs } from '../host/errors';
import { requireWorkspaceContext } from '../host/guards';
import { findTool, type PromptDefinition, type ResourceDefinition } from '../host/registry';
import { resultText } from '../host/result';
import { SCRIPT_API_REFERENCE } from './scriptReference';

// The scripting reference and any workspace's tree as resources, and two
// ready-made prompts built from the texts of the read tools (so their
// masking holds here too).

async function callTool(name: string, args: Record<string, unknown>, callId: string): Promise<string> {
  const tool = findTool(name);
  if (!tool) throw failed(`${name} is not registered`);
  return resultText(await tool.handler(args, { callId }));
}

const TREE_URI = /^brevane:\/\/workspace\/([^/]+)\/tree$/;

export const resources: ResourceDefinition[] = [
  {
    uri: 'brevane://script-api',
    name: 'Brevane scripting API reference',
    description: 'Markdown reference for the current pre-request/post-response/global scripting API.',
    mimeType: 'text/markdown',
    read: (uri) => ({ contents: [{ uri, mimeType: 'text/markdown', text: SCRIPT_API_REFERENCE }] }),
  },
  {
    uri: 'brevane://workspace/{id}/tree',
    isTemplate: true,
    name: 'Workspace collection tree',
    description: 'The full collection/folder/request tree for a workspace, as JSON (same shape as the get_workspace_tree tool).',
    mimeType: 'application/json',
    read: async (uri) => {
      const m = TREE_URI.exec(uri);
      if (!m) throw invalidArgs(`Malformed resource URI: ${uri}`);
      let id: string;
      try {
        id = decodeURIComponent(m[1]);
      } catch {
        throw invalidArgs(`Malformed resource URI: ${uri}`);
      }
      requireWorkspaceContext();
      const text = await callTool('get_workspace_tree', { workspaceId: id }, 'resource-read');
      return { contents: [{ uri, mimeType: 'application/json', text }] };
    },
  },
];

const userMessage = (text: string) => [{ role: 'user' as const, content: { type: 'text' as const, text } }];

export const prompts: PromptDefinition[] = [
  {
    name: 'write_tests_for_request',
    description: "Drafts brevane.test()/expect() assertions for a saved request's post-response script.",
    arguments: [{ name: 'requestId', description: 'The request to write tests for.', required: true }],
    get: async (args) => {
      requireWorkspaceContext();
      const requestId = String(args.requestId ?? '');
      const request = await callTool('get_request', { requestId }, 'prompt-read');
      return {
        description: `Write tests for request ${requestId}`,
        messages: userMessage(
          [
            'Here is a saved Brevane request:',
            '',
            request,
            '',
            "Write a post-response test script for it using Brevane's current scripting API (fetch `brevane://script-api` or call `get_script_api_reference` if you need the exact API surface). Cover: a status-code assertion, a content-type/shape assertion on the body where it makes sense, and one assertion that would actually catch a realistic regression for this endpoint (not just \"status is 200\"). Use `brevane.test(name, fn)` with `brevane.expect(...)`. Return only the script body, ready to paste into the request's post-response script.",
          ].join('\n'),
        ),
      };
    },
  },
  {
    name: 'debug_failed_request',
    description: "Scaffolds a debugging pass over a request's recent failures using its history.",
    arguments: [
      { name: 'requestId', description: "The request that's failing.", required: true },
      { name: 'environmentId', description: 'Environment to consider (defaults to the active one).', required: false },
    ],
    get: async (args) => {
      requireWorkspaceContext();
      const requestId = String(args.requestId ?? '');
      const request = await callTool('get_request', { requestId }, 'prompt-read');
      const history = await callTool('get_history', { limit: 10 }, 'prompt-read');
      const environment =
        typeof args.environmentId === 'string' && args.environmentId
          ? await callTool('get_environment', { environmentId: args.environmentId }, 'prompt-read')
          : '(no environmentId given — inspect list_environments/get_environment yourself if variables might be at fault)';
      return {
        description: `Debug request ${requestId}`,
        messages: userMessage(
          [
            'This Brevane request is failing:',
            request,
            'Recent workspace history (may include unrelated requests — filter by URL/method):',
            history,
            'Relevant environment:',
            environment,
            'Diagnose likely causes (auth, missing/wrong variables, URL/path params, headers, body shape) and propose a concrete fix. If a variable looks unresolved (literal `{{...}}` in the URL/body/headers) or a secret looks unset, say so explicitly — remember secret values are always masked as `***` here, so you can spot that a variable exists without seeing its value.',
          ].join('\n\n'),
        ),
      };
    },
  },
];
