/// <reference lib="webworker" />
// Formats, lays out and searches large response bodies away from the page's
// thread; a body the shell keeps it reads itself. It keeps the last body (parsed once), so a change of format or
// filter does not send the body again, and the last shown text for search.
// The first rows of a large JSON body go to the page ahead of the whole.
import { findInText, layoutText } from './bodyLayout';
import { layoutJsonBytes, layoutJsonPrefix } from './jsonBytes';
import { handleBodyViewMessage, readBodyAt, type BodyViewRequest, type BodyViewState } from './bodyViewJobs';

const state: BodyViewState = {};
// Messages are handled in turn: a body being read holds back the jobs sent after it.
let turn: Promise<void> = Promise.resolve();
self.onmessage = (e: MessageEvent<BodyViewRequest>) => {
  const msg = e.data;
  turn = turn.then(async () => {
    if (msg.type === 'bodyAt') return readBodyAt(state, msg);
    const reply = handleBodyViewMessage(state, msg, {
      layoutText,
      findInText,
      layoutJsonBytes,
      layoutJsonPrefix,
      sendFirstRows: (first) => self.postMessage(first.message, first.transfer),
    });
    if (reply) self.postMessage(reply.message, reply.transfer);
  });
};
