// A store's list read again from the program while the user works: the read
// was asked for when the store held `asked`, and the store holds `current`
// when the answer comes.

/**
 * The list to keep: what changed here while the answer was on its way stays
 * as it is here (an entry added meanwhile, perhaps not yet written, or edited
 * meanwhile), an entry removed here meanwhile stays removed, and the rest is
 * the answer's, in its order, with entries added here after it. `keepHere`
 * names further entries whose form here wins over the answer's (one with
 * changes not written yet, say), whether or not they changed since the ask.
 */
export function mergeListAnswer<T extends { id: string }>(
  answer: readonly T[],
  asked: readonly T[],
  current: readonly T[],
  keepHere?: (id: string) => boolean,
): T[] {
  if (current === asked && !keepHere) return [...answer];
  const before = new Map(asked.map((e) => [e.id, e]));
  const now = new Map(current.map((e) => [e.id, e]));
  const changedHere = (e: T) => e !== before.get(e.id);
  const kept = answer
    .filter((e) => now.has(e.id) || !before.has(e.id))
    .map((e) => {
      const here = now.get(e.id);
      return here && (changedHere(here) || keepHere?.(e.id)) ? here : e;
    });
  const answered = new Set(answer.map((e) => e.id));
  return [...kept, ...current.filter((e) => !answered.has(e.id) && changedHere(e))];
}
