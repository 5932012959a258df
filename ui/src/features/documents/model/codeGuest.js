/* global host */
// A code tab's script as the engine runs it (the tail of the guest; the
// helpers' head, with `host`, comes before it): the text is the body of a
// function whose only parameter is `console`, and every console call adds one
// line to the output.
const code = host.call('code', '');
const line = (text) => host.call('line', text);
const asText = (v) => {
  if (v !== null && typeof v === 'object') {
    try {
      return JSON.stringify(v);
    } catch {
      return String(v);
    }
  }
  return String(v);
};
const plain =
  (prefix) =>
  (...values) =>
    void line(prefix + values.map(String).join(' '));
const consoleObj = {
  log: (...values) => void line(values.map(asText).join(' ')),
  warn: plain('⚠ '),
  error: plain('✗ '),
  info: plain('ℹ '),
};
try {
  new Function('console', code)(consoleObj);
} catch (err) {
  line(`✗ Error: ${String(err instanceof Error ? err.message : err)}`);
}
host.done('');
