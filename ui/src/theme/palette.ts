// The colours of both themes as scripts see them; the style sheet carries the
// same values as its colour variables.

export type ThemeMode = 'light' | 'dark';

export interface Palette {
  surface0: string;
  surface1: string;
  surface2: string;
  surface3: string;
  surface1Overlay: string;
  editor: string;
  border: string;
  borderHover: string;
  button: string;
  buttonHover: string;
  tabHover: string;
  buttonHoverSubtle: string;
  hover: string;
  textPrimary: string;
  textSecondary: string;
  textMuted: string;
  checkboxUnchecked: string;
  checkboxChecked: string;
  /** The border of a text field; like the two checkbox colours, at least 3:1 against every surface of its theme. */
  controlBorder: string;
  accent: string;
  accent2: string;
  accentHover: string;
  accentFg: string;
  danger: string;
  dangerBg: string;
  statusSuccess: string;
  statusSuccessBg: string;
  statusWarning: string;
  statusWarningBg: string;
  statusError: string;
  statusErrorBg: string;
  inputBg: string;
  focusRing: string;
  link: string;
}

const light: Palette = {
  surface0: '#fafafa',
  surface1: '#ffffff',
  surface2: '#f4f4f5',
  surface3: '#ececed',
  surface1Overlay: 'rgba(255, 255, 255, 0.8)',
  editor: '#ffffff',
  border: 'rgba(0, 0, 0, 0.08)',
  borderHover: 'rgba(0, 0, 0, 0.15)',
  button: '#ececec',
  buttonHover: '#e0e0e0',
  tabHover: '#f0f0f0',
  buttonHoverSubtle: 'rgba(0, 0, 0, 0.05)',
  hover: 'rgba(0, 0, 0, 0.05)',
  textPrimary: '#18181b',
  textSecondary: '#52525b',
  textMuted: '#71717a',
  checkboxUnchecked: '#85858e',
  checkboxChecked: '#ea580c',
  controlBorder: '#85858e',
  accent: '#f97316',
  accent2: '#fbbf24',
  accentHover: '#ea580c',
  accentFg: '#1c1917',
  danger: '#dc2626',
  dangerBg: 'rgba(220, 38, 38, 0.1)',
  statusSuccess: '#059669',
  statusSuccessBg: 'rgba(5, 150, 105, 0.1)',
  statusWarning: '#d97706',
  statusWarningBg: 'rgba(217, 119, 6, 0.1)',
  statusError: '#dc2626',
  statusErrorBg: 'rgba(220, 38, 38, 0.1)',
  inputBg: '#ffffff',
  focusRing: '#0265d2',
  link: '#0265d2',
};

const dark: Palette = {
  surface0: '#030303',
  surface1: '#0a0a0b',
  surface2: '#111113',
  surface3: '#1a1a1c',
  surface1Overlay: 'rgba(10, 10, 11, 0.8)',
  editor: '#1e1e1e',
  border: 'rgba(255, 255, 255, 0.08)',
  borderHover: 'rgba(255, 255, 255, 0.15)',
  button: '#333333',
  buttonHover: '#404040',
  tabHover: '#2a2a2a',
  buttonHoverSubtle: 'rgba(255, 255, 255, 0.06)',
  hover: 'rgba(255, 255, 255, 0.06)',
  textPrimary: '#f4f4f5',
  textSecondary: '#a1a1aa',
  textMuted: '#71717a',
  checkboxUnchecked: '#6b6b73',
  checkboxChecked: '#f97316',
  controlBorder: '#6b6b73',
  accent: '#f97316',
  accent2: '#fbbf24',
  accentHover: '#fb923c',
  accentFg: '#1c1917',
  danger: '#f87171',
  dangerBg: 'rgba(248, 113, 113, 0.1)',
  statusSuccess: '#34d399',
  statusSuccessBg: 'rgba(52, 211, 153, 0.1)',
  statusWarning: '#fbbf24',
  statusWarningBg: 'rgba(251, 191, 36, 0.1)',
  statusError: '#f87171',
  statusErrorBg: 'rgba(248, 113, 113, 0.1)',
  inputBg: '#111113',
  focusRing: '#6bb1ff',
  link: '#74aef6',
};

export function getPalette(theme: ThemeMode): Palette {
  return theme === 'light' ? light : dark;
}

/** Each colour as the style sheet's variable of the same name (surface1Overlay is --color-surface-1-overlay). */
export const paletteVariables: Palette = Object.fromEntries(
  Object.keys(light).map((k) => [k, `var(--color-${k.replace(/([A-Z]|[0-9]+)/g, (m) => `-${m.toLowerCase()}`)})`]),
) as unknown as Palette;
