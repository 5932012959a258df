import { Profiler, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { Button, Checkbox, Chip, MenuItem, MenuList, SvgIcon, Switch, TextField, Tooltip } from '@mui/material';
import { useTheme, type Theme } from '@mui/material/styles';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { registerTestKind } from '@/testing/tabKinds';
import { getPalette, type ThemeMode } from '@/theme/palette';
import { MainArea } from '@/shell/tabs/MainArea';
import { ThemedRoot } from './AppRoot';

// A theme switch repaints through the page's theme attribute: no view drawn with the
// toolkit's theme draws again, neither the shown tab's nor a kept hidden one's.

const draws = new Map<string, number>();
const count = (id: string) => () => draws.set(id, (draws.get(id) ?? 0) + 1);

/** A tab's view made of the toolkit's controls, every drawing of any of them counted. */
function ControlsPanel({ tab }: TabPanelProps) {
  return (
    <Profiler id={tab.id} onRender={count(tab.id)}>
      <Button variant="contained">Send</Button>
      <Button variant="outlined">Save</Button>
      <Button color="error">Delete</Button>
      <Chip label="GET" color="warning" />
      <TextField size="small" label="URL" />
      <Checkbox />
      <Switch />
      <MenuList>
        <MenuItem>Item</MenuItem>
      </MenuList>
      <Tooltip title="tip">
        <span>hover</span>
      </Tooltip>
    </Profiler>
  );
}
registerTestKind('controls', ControlsPanel);

const seen: { theme?: Theme; draws: number } = { draws: 0 };
/** What the toolkit gives its readers. */
function ToolkitReader() {
  seen.theme = useTheme();
  seen.draws++;
  return null;
}

const setTheme = (mode: ThemeMode) => act(() => useUiStore.getState().setTheme(mode));
const themed = (children: ReactNode) => render(<ThemedRoot>{children}</ThemedRoot>);

beforeEach(() => {
  draws.clear();
  localStorage.clear();
  useRequestTabsStore.setState({ tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} });
  useUiStore.setState({ activeView: 'request', selectedCollectionNodeId: null });
  useUiStore.getState().setTheme('dark');
});
afterEach(cleanup);

describe('a theme switch', () => {
  it('draws no kept tab view again, shown or hidden, keeps one toolkit theme, and saves the choice on the page', () => {
    themed(
      <>
        <ToolkitReader />
        <MainArea />
      </>,
    );
    // Each shown once, so each keeps its view.
    for (let i = 0; i < 8; i++) act(() => void useRequestTabsStore.getState().openTab({ kind: 'controls', name: `T${i}` }));
    const ids = useRequestTabsStore.getState().tabs.map((t) => t.id);
    act(() => useRequestTabsStore.getState().setActiveTab(ids[3]));
    expect([...draws.keys()].sort()).toEqual([...ids].sort());
    const before = new Map(draws);
    const theme = seen.theme;
    const readerDraws = seen.draws;

    for (const mode of ['light', 'dark', 'light'] as const) {
      setTheme(mode);
      expect(draws).toEqual(before);
      expect(seen.theme).toBe(theme);
      expect(seen.draws).toBe(readerDraws);
      expect(document.documentElement.getAttribute('data-theme')).toBe(mode);
      expect(localStorage.getItem('brevane-theme')).toBe(mode);
    }
  });

  it("gives the toolkit each mode's own colours under the page's theme attribute", () => {
    themed(<Button color="error">Delete</Button>);
    const sheet = [...document.querySelectorAll('style')].map((s) => s.textContent).join('\n');
    const block = (selector: string) => {
      const at = sheet.indexOf(`${selector}{`);
      expect(at, selector).toBeGreaterThanOrEqual(0);
      return sheet.slice(at, sheet.indexOf('}', at));
    };
    const cases = [
      ['light', ':root,[data-theme="light"]'],
      ['dark', '[data-theme="dark"]'],
    ] as const;
    for (const [mode, selector] of cases) {
      const P = getPalette(mode);
      const vars = block(selector);
      for (const [name, value] of [
        ['primary-main', P.accent],
        ['error-main', P.statusError],
        ['text-primary', P.textPrimary],
        ['background-paper', P.surface1],
      ])
        expect([mode, name, vars.includes(`--mui-palette-${name}:${value};`)]).toEqual([mode, name, true]);
    }
  });

  it("keeps the toolkit's durations, as the style sheet's fast one", () => {
    const { container } = themed(
      <SvgIcon>
        <path d="M0 0h24v24H0z" />
      </SvgIcon>,
    );
    const sheet = [...document.querySelectorAll('style')].map((s) => s.textContent).join('\n');
    const rule = (cls: string) => sheet.slice(sheet.indexOf(`.${cls}{`)).split('}')[0];
    const own = [...container.querySelector('svg')!.classList].find((c) => c.startsWith('css-'))!;
    expect(rule(own)).toContain('transition:fill 0.12s');
  });
});
