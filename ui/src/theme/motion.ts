// One set of curves and durations for every transition of the UI; they match
// the style sheet's fast (0.12 s), base (0.16 s) and slow (0.22 s) durations.
export const easing = {
  standard: 'cubic-bezier(0.22, 1, 0.36, 1)',
  easeIn: 'cubic-bezier(0.65, 0, 0.35, 1)',
  sharp: 'cubic-bezier(0.4, 0, 0.6, 1)',
};

export const duration = {
  shortest: 120,
  shorter: 120,
  short: 160,
  standard: 160,
  complex: 220,
  enteringScreen: 160,
  leavingScreen: 120,
};

export const FAST = `0.12s ${easing.standard}`;
export const BASE = `0.16s ${easing.standard}`;
export const SLOW = `0.22s ${easing.standard}`;
