/// <reference lib="webworker" />
// Formats, lays out and searches large response bodies away from the page's
// thread. It keeps the last body (parsed once), so a change of format or
// filter does not send the body again, and the last shown text for search.
import { findInText, layoutText } from './bodyLayout';
import { handleBodyViewMessage, type BodyViewState } from './bodyViewJobs';

const state: BodyViewState = {};
self.onmessage = (e: MessageEvent) => {
  const reply = handleBodyViewMessage(state, e.data, { layoutText, findInText });
  if (reply) self.postMessage(reply.message, reply.transfer);
};
