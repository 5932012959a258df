import { useRef } from 'react';

/**
 * A store selector that answers the array it answered last while every element
 * is the same (`Object.is`), so a reader of a list draws only when the list
 * changed. For arrays it stands in for zustand's `useShallow`, whose compare
 * builds two Maps of an array's entries on every change of the store: with
 * many tabs open, each reader of the tab list paid that on every switch.
 */
export function useSameArray<S, T>(selector: (state: S) => T[]): (state: S) => T[] {
  const last = useRef<T[] | undefined>(undefined);
  return (state) => {
    const next = selector(state);
    const prev = last.current;
    if (prev && prev.length === next.length && next.every((v, i) => Object.is(v, prev[i]))) return prev;
    last.current = next;
    return next;
  };
}
