import {
  addImportNodes,
  importBrevaneDocument,
  importMarkdownFile,
  importPostmanEnvironment,
  placedAfterExisting,
  reloadTree,
  saveImportTree,
} from './importService';
import { parseCurlText, buildCurlImportTree } from './model/curl';
import { parseInsomniaExport, parseInsomniaText } from './model/insomnia';
import { isPostmanEnvironment, parsePostmanCollection, variablesSummary } from './model/postman';
import { findUnsupported } from '@/features/scripts';
import { fileReferencesOf, scriptsOf, type FileReference, type ImportError, type ImportedScript, type ImportTree } from './model/types';

// One import from the dialog, start to end: read, parse, show the nodes, store
// them, reload the tree, and say what happened.

export type ImportSource = 'brevane' | 'postman' | 'insomnia' | 'markdown';

export interface ImportSummary {
  headline: string;
  notes: string[];
  warnings: string[];
  /** Settings that weaken a request's security: shown first, apart from the warnings. */
  security: string[];
  errors: ImportError[];
  files: FileReference[];
  scripts: ImportedScript[];
  /** Scripts that use members the script sandbox does not have: the tests that use them will fail, naming them. */
  unsupported: UnsupportedScript[];
  /** Items whose description was left out. */
  droppedDescriptions: string[];
  /** Whether there is more to say than the counts: the dialog then stays open on the summary. */
  hasNews: boolean;
}

export interface UnsupportedScript {
  owner: string;
  scriptType: ImportedScript['scriptType'];
  members: string[];
}

/** Each script that uses what the sandbox does not have, with those members (found in its text). */
export function unsupportedScriptsOf(scripts: ImportedScript[]): UnsupportedScript[] {
  const out: UnsupportedScript[] = [];
  for (const s of scripts) {
    const members = findUnsupported(s.content, s.scriptType === 'pre_request' ? 'pre' : 'post');
    if (members.length > 0) out.push({ owner: s.owner, scriptType: s.scriptType, members });
  }
  return out;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function summaryOf(counts: { folders: number; requests: number; snapshots?: number }, parts: Partial<ImportSummary>): ImportSummary {
  const bits = [plural(counts.folders, 'folder', 'folders'), plural(counts.requests, 'request', 'requests')];
  if (counts.snapshots) bits.push(plural(counts.snapshots, 'example', 'examples'));
  const s: ImportSummary = {
    headline: `Imported ${bits.join(', ')}.`,
    notes: parts.notes ?? [],
    warnings: parts.warnings ?? [],
    security: parts.security ?? [],
    errors: parts.errors ?? [],
    files: parts.files ?? [],
    scripts: parts.scripts ?? [],
    unsupported: unsupportedScriptsOf(parts.scripts ?? []),
    droppedDescriptions: parts.droppedDescriptions ?? [],
    hasNews: false,
  };
  s.hasNews =
    s.notes.length + s.warnings.length + s.security.length + s.errors.length + s.files.length + s.scripts.length + s.droppedDescriptions.length > 0;
  return s;
}

async function storeTree(given: ImportTree, notes: string[] = []): Promise<ImportSummary> {
  const tree = { ...given, nodes: await placedAfterExisting(given.nodes) };
  addImportNodes(tree.nodes, tree.variables);
  const result = await saveImportTree(tree.nodes, tree.requests, tree.variables, { warnings: tree.warnings ?? [] });
  await reloadTree();
  return summaryOf(
    { folders: result.savedFolders, requests: result.savedRequests, snapshots: result.savedSnapshots },
    { notes, warnings: result.warnings, security: tree.security ?? [], errors: result.errors, files: fileReferencesOf(tree), scripts: scriptsOf(tree), droppedDescriptions: tree.droppedDescriptions ?? [] },
  );
}

export async function runFileImport(source: ImportSource, file: File): Promise<ImportSummary | null> {
  if (source === 'markdown') {
    await importMarkdownFile(file);
    return null;
  }
  const text = await file.text();
  if (source === 'insomnia') return storeTree(parseInsomniaExport(parseInsomniaText(text)));
  const value: unknown = JSON.parse(text);
  if (source === 'brevane') {
    const result = await importBrevaneDocument(value);
    await reloadTree();
    const scripts: ImportedScript[] = [];
    for (const n of result.nodes)
      for (const s of Array.isArray(n.data.scripts) ? (n.data.scripts as { scriptType?: string; content?: string }[]) : [])
        if (typeof s.content === 'string' && s.content.trim() !== '')
          scripts.push({ owner: n.name, scriptType: s.scriptType === 'post_response' ? 'post_response' : 'pre_request', content: s.content });
    return summaryOf({ folders: result.savedFolders, requests: result.savedRequests }, { errors: result.errors, scripts });
  }
  if (isPostmanEnvironment(value)) {
    const { summary } = importPostmanEnvironment(value);
    return { ...summaryOf({ folders: 0, requests: 0 }, { notes: [summary] }), headline: 'Imported one environment.' };
  }
  const tree = parsePostmanCollection(value);
  const vars = tree.variables ?? [];
  const notes =
    vars.length > 0 && vars.some((v) => !v.enabled || v.secret)
      ? [variablesSummary(`Imported ${vars.length} collection variable(s).`, vars)]
      : [];
  return storeTree(tree, notes);
}

export async function runCurlImport(text: string): Promise<ImportSummary> {
  const commands = parseCurlText(text);
  if (commands.length === 0) throw new Error('Could not recognize any curl command.');
  return storeTree(buildCurlImportTree(commands));
}
