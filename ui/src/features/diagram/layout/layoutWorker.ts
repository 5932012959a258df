// The layout engine off the page's thread: every message is one layout
// request, answered with the places of its nodes.
import ELK from 'elkjs/lib/elk.bundled.js';
import { answerLayout, type LayoutRequest } from '../model/layoutModel';

const engine = new ELK();

self.onmessage = async (e: MessageEvent<LayoutRequest>) => {
  self.postMessage(await answerLayout(engine, e.data));
};
