import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrevaneBridge } from '@/platform/bridge';
import { buildTab } from '@/stores/requestTabs/model';
import { newKeyValueRow } from '@/components/keyValue/rows';
import { configureSendSteps, executeRequest, sendSteps } from '@/services/send';
import { UNPICKED_FILES_ERROR, unpickedFilesOf } from '@/services/send/fileReads';
import { confirmImportedFileReads } from './install';
import { useImportExportStore } from './useImportExportStore';

// The native side refuses a send that names files nobody chose on this
// machine, as `http_request` does; the page asks, and a yes is recorded
// natively before the send goes out once more.

const original = { ...sendSteps };
let chosen: Set<string>;
let calls: { cmd: string; args: Record<string, unknown> }[];

beforeEach(() => {
  chosen = new Set();
  calls = [];
  configureSendSteps({ confirmFileReads: confirmImportedFileReads });
  window.__BREVANE__ = {
    shell: 'desktop',
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      if (cmd === 'allow_file_reads') {
        for (const p of args.paths as string[]) chosen.add(p);
        return null;
      }
      if (cmd !== 'http_request') return null;
      const files = ((args.formData as { type: string; filePath?: string }[] | undefined) ?? [])
        .filter((p) => p.type === 'file' && p.filePath)
        .map((p) => p.filePath as string);
      const refused = files.filter((p) => !chosen.has(p));
      if (refused.length) throw UNPICKED_FILES_ERROR + JSON.stringify(refused);
      return { status: 201, headers: {}, body: 'stored', elapsedMs: 1, size: 6 };
    }),
    subscribe: () => () => {},
  } as unknown as BrevaneBridge;
});
afterEach(() => {
  delete window.__BREVANE__;
  configureSendSteps(original);
  useImportExportStore.getState().clearFileQuestion();
});

const upload = (path: string) =>
  buildTab({
    url: 'http://h/upload',
    method: 'POST',
    name: 'Upload receipt',
    bodyType: 'form-data',
    bodyFormData: [{ ...newKeyValueRow(), key: 'receipt', type: 'file', filePath: path, value: 'r.txt' }],
  });
const send = (path: string) =>
  executeRequest({ tab: upload(path), baseVars: {}, workspaceId: null, accountId: null, getNode: () => null, onScriptLog: vi.fn() });
const answerQuestion = async (allowed: boolean) => {
  await vi.waitFor(() => expect(useImportExportStore.getState().fileQuestion).not.toBeNull());
  const q = useImportExportStore.getState().fileQuestion!;
  expect(q).toMatchObject({ requestName: 'Upload receipt', paths: ['/home/u/.ssh/id_rsa'] });
  q.answer(allowed);
};
const sends = () => calls.filter((c) => c.cmd === 'http_request').length;

describe('a send naming a local file nobody chose here', () => {
  it('asks; "Don\'t send" sends nothing and allows nothing', async () => {
    const result = send('/home/u/.ssh/id_rsa');
    await answerQuestion(false);
    const r = await result;
    expect(r.error).toBe('Not sent: reading /home/u/.ssh/id_rsa was not confirmed.');
    expect(r.resolved).toBeNull();
    expect(chosen.size).toBe(0);
    expect(sends()).toBe(1);
  });

  it('asks; "Send the file" records the choice natively and sends, and the next send does not ask', async () => {
    const result = send('/home/u/.ssh/id_rsa');
    await answerQuestion(true);
    const r = await result;
    expect(r.error).toBeUndefined();
    expect(r.response.status).toBe(201);
    expect([...chosen]).toEqual(['/home/u/.ssh/id_rsa']);
    expect(calls.map((c) => c.cmd)).toEqual(['http_request', 'allow_file_reads', 'http_request']);
    const again = await send('/home/u/.ssh/id_rsa');
    expect(again.response.status).toBe(201);
    expect(useImportExportStore.getState().fileQuestion).toBeNull();
  });
});

describe('reading the refusal', () => {
  it.each([
    [UNPICKED_FILES_ERROR + '["/a, b","/c"]', ['/a, b', '/c']],
    [new Error(UNPICKED_FILES_ERROR + '["/a"]'), ['/a']],
    [UNPICKED_FILES_ERROR + 'not json', null],
    [UNPICKED_FILES_ERROR + '[]', null],
    ['error sending request for url (http://h/): connection refused', null],
    [{ message: 'x' }, null],
  ])('%s gives %j', (error, paths) => {
    expect(unpickedFilesOf(error)).toEqual(paths);
  });
});
