/**
 * Runs `fn` once the next frame has been drawn: layout is clean then, so
 * reading a position costs nothing, where the same read in a click's handler
 * or effect lays out the page it just changed before the frame does. Returns
 * a function that cancels the call.
 */
export function afterFrame(fn: () => void): () => void {
  let cancelled = false;
  const run = () => {
    if (!cancelled) fn();
  };
  const frame = requestAnimationFrame(() => {
    // A message runs as the next task, ahead of timers that the page may be throttled to.
    if (typeof MessageChannel !== 'function') return void setTimeout(run, 0);
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      run();
    };
    channel.port2.postMessage(0);
  });
  return () => {
    cancelled = true;
    cancelAnimationFrame(frame);
  };
}
