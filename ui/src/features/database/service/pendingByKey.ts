/**
 * Starts `start` for a key unless a call for that key is still pending, in
 * which case every caller shares the pending one; the key is forgotten once
 * its call settles, so a later call starts afresh.
 */
export function pendingByKey<T>(map: Map<string, Promise<T>>, key: string, start: () => Promise<T>, force = false): Promise<T> {
  const pending = map.get(key);
  if (pending && !force) return pending;
  const p = start();
  map.set(key, p);
  const forget = () => {
    if (map.get(key) === p) map.delete(key);
  };
  p.then(forget, forget);
  return p;
}
