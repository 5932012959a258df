import { describe, expect, it } from 'vitest';
import ELK from 'elkjs/lib/elk.bundled.js';
import { exportFrame, nodesBox, svgDocument } from './exportModel';
import { answerLayout, layoutGraph, MODEL_ORDER_LIMIT, layoutPositions, layoutRecord, placeNodes, savedHidden, savedPositions, savedViewport } from './layoutModel';

const layout = (positions: unknown, viewport: unknown = {}, hidden: unknown = []) => ({ positions, viewport, hidden, updatedAt: 1 });

describe('layout engine input and output', () => {
  it('passes the layered settings, default sizes, and only edges between nodes of the request', () => {
    const g = layoutGraph(
      [{ id: 't1', width: 240, height: 90 }, { id: 't2' }],
      [
        { id: 'e1', sourceId: 't1', targetId: 't2' },
        { id: 'e2', sourceId: 't1', targetId: 't404' },
      ],
    );
    expect(g.layoutOptions).toMatchObject({ 'elk.algorithm': 'layered', 'elk.direction': 'RIGHT', 'elk.layered.spacing.nodeNodeBetweenLayers': '96', 'elk.spacing.nodeNode': '48' });
    expect(g.children).toEqual([
      { id: 't1', width: 240, height: 90 },
      { id: 't2', width: 240, height: 80 },
    ]);
    expect(g.edges).toEqual([{ id: 'e1', sources: ['t1'], targets: ['t2'] }]);
    expect(g.layoutOptions?.['elk.layered.considerModelOrder.strategy']).toBe('NODES_AND_EDGES');
    const many = layoutGraph(Array.from({ length: MODEL_ORDER_LIMIT + 1 }, (_, i) => ({ id: `t${i}` })), []);
    expect(many.layoutOptions?.['elk.layered.considerModelOrder.strategy']).toBe('NONE');
    expect(layoutPositions({ id: 'root', children: [{ id: 'a', x: 5 }, { id: 'b', y: 7 }] })).toEqual([
      { id: 'a', x: 5, y: 0 },
      { id: 'b', x: 0, y: 7 },
    ]);
  });

  it('lays a referencing table out to the left of the one it references', async () => {
    const answer = await answerLayout(new ELK(), {
      requestId: '1',
      nodes: [{ id: 'child' }, { id: 'parent' }, { id: 'lone' }],
      edges: [{ id: 'fk', sourceId: 'child', targetId: 'parent' }],
    });
    const at = new Map(answer.positions.map((p) => [p.id, p]));
    expect(answer.error).toBeUndefined();
    expect(at.get('child')!.x + 240).toBeLessThanOrEqual(at.get('parent')!.x - 96);
    expect(answer.positions).toHaveLength(3);
  });

  it('answers an engine failure with no positions and its text', async () => {
    const broken = { layout: async () => Promise.reject(new Error('boom')) };
    expect(await answerLayout(broken, { requestId: '7', nodes: [{ id: 'a' }], edges: [] })).toEqual({ requestId: '7', positions: [], error: 'boom' });
  });
});

describe('saved layouts', () => {
  it('reads positions by oid and ignores keys and places that are not numbers', () => {
    const saved = savedPositions(layout({ '12': { x: 1, y: 2 }, abc: { x: 3, y: 4 }, '': { x: 0, y: 0 }, '13': { x: 'a', y: 1 }, '14': null }));
    expect([...saved]).toEqual([['t12', { x: 1, y: 2 }]]);
    expect(savedPositions(layout([1, 2]))).toEqual(new Map());
    expect(savedPositions(null)).toEqual(new Map());
  });

  it('reads the viewport and the hidden oids when they make sense', () => {
    expect(savedViewport(layout({}, { x: 1, y: 2, zoom: 0.5 }))).toEqual({ x: 1, y: 2, zoom: 0.5 });
    expect(savedViewport(layout({}, {}))).toBeNull();
    expect(savedViewport(layout({}, { x: 1, y: 2, zoom: 0 }))).toBeNull();
    expect([...savedHidden(layout({}, {}, [5, '6', 'x', null]))]).toEqual(['t5', 't6']);
    expect(savedHidden(layout({}, {}, 'nope')).size).toBe(0);
  });

  it('places a node at its saved place, else the engine place, else the origin; an unknown saved oid does nothing', () => {
    const at = placeNodes(['t1', 't2', 't3'], new Map([['t1', { x: 9, y: 9 }], ['t404', { x: 1, y: 1 }]]), [{ id: 't1', x: 0, y: 0 }, { id: 't2', x: 300, y: 40 }]);
    expect([...at]).toEqual([
      ['t1', { x: 9, y: 9 }],
      ['t2', { x: 300, y: 40 }],
      ['t3', { x: 0, y: 0 }],
    ]);
  });

  it('saves places by oid as text, the viewport and the hidden oids, ghosts and hidden nodes included', () => {
    const rec = layoutRecord(new Map([['t1', { x: 1, y: 2 }], ['t99', { x: 3, y: 4 }]]), { x: 5, y: 6, zoom: 0.8 }, new Set(['t99']));
    expect(rec).toEqual({ positions: { '1': { x: 1, y: 2 }, '99': { x: 3, y: 4 } }, viewport: { x: 5, y: 6, zoom: 0.8 }, hidden: [99] });
    expect(savedPositions(layout(rec.positions))).toEqual(new Map([['t1', { x: 1, y: 2 }], ['t99', { x: 3, y: 4 }]]));
  });
});

describe('export picture', () => {
  it('holds at least 800 × 600 from the origin plus the margin, and every node', () => {
    expect(exportFrame([])).toEqual({ offsetX: 40, offsetY: 40, width: 880, height: 680 });
    expect(exportFrame([{ x: -100, y: 50, width: 240, height: 100 }, { x: 1000, y: 700 }])).toEqual({ offsetX: 140, offsetY: 40, width: 1420, height: 860 });
  });

  it('boxes the nodes alone for the fitted view, with default sizes', () => {
    expect(nodesBox([])).toBeNull();
    expect(nodesBox([{ x: 100, y: -20 }, { x: 500, y: 300, width: 240, height: 60 }])).toEqual({ x: 100, y: -20, width: 640, height: 380 });
  });

  it('wraps the viewport in a well-formed SVG document of that size, whatever the styles hold', () => {
    const styles = '.a > .b::after { content: "<&>"; } /* ]]> */ :root { --font: "Inter Variable", sans-serif; }';
    const svg = svgDocument({ offsetX: 40, offsetY: 40, width: 300, height: 200 }, '<div xmlns="http://www.w3.org/1999/xhtml">x</div>', '"Quoted" & <odd>', styles);
    expect(svg).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" width="300" height="200" viewBox="0 0 300 200"><foreignObject/);
    const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
    expect(doc.querySelector('parsererror')).toBeNull();
    expect(doc.querySelector('style')?.textContent).toBe(styles);
    expect(doc.querySelector('foreignObject > div')?.getAttribute('style')).toContain('background:"Quoted" & <odd>');
  });
});
