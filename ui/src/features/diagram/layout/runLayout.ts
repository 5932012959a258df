// One layout run: a new worker per run where the page has workers, the same
// engine in the page where it has none. A failed run gives no positions.
import { answerLayout, type LayoutEdge, type LayoutNode, type LayoutPosition } from '../model/layoutModel';

export interface LayoutRun {
  positions: LayoutPosition[];
  error?: string;
}

function inWorker(nodes: LayoutNode[], edges: LayoutEdge[]): Promise<LayoutRun> {
  return new Promise((resolve) => {
    const worker = new Worker(new URL('./layoutWorker.ts', import.meta.url), { type: 'module' });
    const done = (run: LayoutRun) => {
      worker.terminate();
      resolve(run);
    };
    worker.onmessage = (e: MessageEvent<LayoutRun & { requestId: string }>) => done({ positions: e.data.positions ?? [], error: e.data.error });
    worker.onerror = (e) => {
      e.preventDefault();
      done({ positions: [], error: e.message || 'layout worker failed' });
    };
    worker.postMessage({ requestId: '1', nodes, edges });
  });
}

async function inPage(nodes: LayoutNode[], edges: LayoutEdge[]): Promise<LayoutRun> {
  const { default: ELK } = await import('elkjs/lib/elk.bundled.js');
  return answerLayout(new ELK(), { requestId: 'sync', nodes, edges });
}

export function runLayout(nodes: LayoutNode[], edges: LayoutEdge[]): Promise<LayoutRun> {
  if (nodes.length === 0) return Promise.resolve({ positions: [] });
  return typeof Worker === 'function' ? inWorker(nodes, edges) : inPage(nodes, edges);
}
