import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { appTheme } from './createAppTheme';
import { getPalette, type Palette, type ThemeMode } from './palette';

// Every control must stand out from whatever surface it sits on by at least
// 3:1 (the non-text contrast of WCAG 2.1, 1.4.11), in both themes.

const rgb = (hex: string) => {
  const h = hex.replace('#', '');
  const full = h.length === 3 ? [...h].map((c) => c + c).join('') : h.slice(0, 6);
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16));
};
const luminance = (hex: string) => {
  const [r, g, b] = rgb(hex).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const ratio = (a: string, b: string) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

const tokens = readFileSync(join(import.meta.dirname, 'tokens.css'), 'utf8');
const SURFACES = ['surface0', 'surface1', 'surface2', 'surface3', 'inputBg'] as const;
const CONTROLS = ['checkboxUnchecked', 'checkboxChecked', 'controlBorder'] as const;

/** The colour variables of one theme's block of the style sheet. */
function sheetColours(mode: ThemeMode): Record<string, string> {
  const block = (selector: string) => tokens.slice(tokens.indexOf(`${selector} {`)).split('}')[0];
  const read = (text: string) => Object.fromEntries([...text.matchAll(/--([\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
  const root = read(block(':root'));
  return mode === 'light' ? root : { ...root, ...read(block(':root[data-theme="dark"]')) };
}
const variableOf = (token: string) => `color-${token.replace(/([A-Z])/g, (m) => `-${m.toLowerCase()}`)}`;

describe.each(['light', 'dark'] as const)('the %s theme', (mode) => {
  const P: Palette = getPalette(mode);

  it('draws checkboxes, radios, switches and field borders at 3:1 or more on every surface', () => {
    const weak = CONTROLS.flatMap((c) => SURFACES.map((s) => [c, s, ratio(P[c], P[s])] as const)).filter(([, , r]) => r < 3);
    expect(weak).toEqual([]);
    // A switch's thumb against its track, off and on.
    expect(ratio(P.surface1, P.checkboxUnchecked)).toBeGreaterThanOrEqual(3);
    expect(ratio(P.accentFg, P.checkboxChecked)).toBeGreaterThanOrEqual(3);
  });

  it('gives the style sheet the same control colours as the scripts', () => {
    const sheet = sheetColours(mode);
    const expand = (v: string) => (v.length === 4 ? `#${[...v.slice(1)].map((c) => c + c).join('')}` : v);
    for (const c of CONTROLS) expect([c, expand(sheet[variableOf(c)] ?? '')]).toEqual([c, P[c]]);
  });

  it('draws the switch track whole rather than at the toolkit\'s faint default', () => {
    const track = appTheme().components?.MuiSwitch?.styleOverrides?.track as Record<string, unknown>;
    expect(track.opacity).toBe(1);
  });
});
