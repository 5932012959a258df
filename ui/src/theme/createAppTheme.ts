import { createTheme, type PaletteOptions, type Theme } from '@mui/material/styles';
import type { Shadows } from '@mui/material/styles';
import { getPalette, paletteVariables, type ThemeMode } from './palette';
import { duration, easing } from './motion';

// One toolkit theme for both modes: the toolkit's own colours are its CSS
// variables, one set per mode under the page's theme attribute, and the
// components' styles take the style sheet's variables; so a theme switch is
// that attribute alone, and nothing drawn with the theme draws again.

const mix = (colour: string, pct: number) => `color-mix(in srgb, ${colour} ${pct}%, transparent)`;
const R = { sm: 'var(--radius-sm)', md: 'var(--radius-md)', lg: 'var(--radius-lg)', full: 'var(--radius-full)' };
const T = { xs: 'var(--text-xs)', sm: 'var(--text-sm)', md: 'var(--text-md)' };

/** The toolkit's palette of one mode: it computes its shades and hover tints from the colours themselves. */
function toolkitPalette(mode: ThemeMode): PaletteOptions {
  const real = getPalette(mode);
  return {
    mode,
    primary: { main: real.accent, contrastText: real.accentFg },
    secondary: { main: '#7c3aed' },
    error: { main: real.statusError },
    warning: { main: real.statusWarning },
    success: { main: real.statusSuccess },
    background: { default: real.surface0, paper: real.surface1 },
    divider: real.border,
    text: { primary: real.textPrimary, secondary: real.textSecondary },
  };
}

let built: Theme | null = null;

/** The toolkit theme, built on first use. */
export function appTheme(): Theme {
  return (built ??= createAppTheme());
}

function createAppTheme(): Theme {
  const P = paletteVariables;
  const fast = (...props: string[]) => props.map((p) => `${p} 0.12s ${easing.standard}`).join(', ');
  const menuItemStates = {
    '&:hover': { backgroundColor: P.hover },
    '&.Mui-selected': { backgroundColor: mix(P.accent, 12) },
    '&.Mui-selected:hover': { backgroundColor: mix(P.accent, 18) },
  };
  const popoverPaper = {
    backgroundColor: P.surface2,
    backgroundImage: 'none',
    border: `1px solid ${P.border}`,
    borderRadius: R.lg,
    boxShadow: 'var(--shadow-popover)',
    animation: `pop-in 0.16s ${easing.standard}`,
  };
  return createTheme({
    typography: { htmlFontSize: 14, fontSize: 13, fontFamily: 'var(--font-sans)' },
    // The page's theme attribute, as the style sheet's own colour variables are chosen.
    cssVariables: { colorSchemeSelector: '[data-theme="%s"]' },
    colorSchemes: { light: { palette: toolkitPalette('light') }, dark: { palette: toolkitPalette('dark') } },
    shape: { borderRadius: 6 },
    shadows: Array(25).fill('none') as Shadows,
    transitions: {
      easing: { easeInOut: easing.standard, easeOut: easing.standard, easeIn: easing.easeIn, sharp: easing.sharp },
      duration,
    },
    components: {
      MuiButtonBase: {
        styleOverrides: {
          root: { cursor: 'pointer', '&.Mui-focusVisible': { outline: `1px solid ${P.focusRing}`, outlineOffset: 1 } },
        },
      },
      MuiButton: {
        defaultProps: { disableElevation: true },
        styleOverrides: {
          root: { textTransform: 'none', borderRadius: R.md, transition: fast('background-color', 'border-color') },
          outlined: {
            borderColor: P.border,
            backgroundColor: P.button,
            color: P.textPrimary,
            '&:hover': { borderColor: P.borderHover, backgroundColor: P.buttonHover },
          },
          contained: {
            backgroundColor: P.accent,
            color: P.accentFg,
            '&:hover': { backgroundColor: P.accentHover },
            '&.Mui-disabled': { backgroundColor: P.accent, color: P.accentFg, opacity: 0.5 },
          },
          text: { color: P.textSecondary, '&:hover': { backgroundColor: P.hover, color: P.textPrimary } },
        },
      },
      // The icon's own fill transition, given here: with the theme's variables the toolkit reads its
      // duration where the variables hold none, and would take its default instead.
      MuiSvgIcon: { styleOverrides: { root: { fontSize: '1.125rem', transition: fast('fill') } } },
      MuiCheckbox: {
        styleOverrides: {
          root: {
            color: P.checkboxUnchecked,
            '&.Mui-checked': { color: P.checkboxChecked },
            '&.Mui-disabled': { color: P.borderHover },
          },
        },
      },
      MuiRadio: {
        styleOverrides: {
          root: { color: P.checkboxUnchecked, '&.Mui-checked': { color: P.checkboxChecked }, '&.Mui-disabled': { color: P.borderHover } },
        },
      },
      MuiSwitch: {
        styleOverrides: {
          root: { padding: 8 },
          thumb: { backgroundColor: P.surface1, boxShadow: 'var(--shadow-sm)' },
          switchBase: {
            '&.Mui-checked .MuiSwitch-thumb': { backgroundColor: P.accentFg },
            '&.Mui-checked + .MuiSwitch-track': { backgroundColor: P.checkboxChecked, opacity: 1 },
            '&.Mui-disabled + .MuiSwitch-track': { opacity: 0.4 },
          },
          // A whole track, not the toolkit's faint one: off, it is what shows the switch on its surface.
          track: { borderRadius: R.full, backgroundColor: P.checkboxUnchecked, opacity: 1, transition: fast('background-color') },
        },
      },
      MuiPaper: {
        styleOverrides: {
          root: { backgroundColor: P.surface1, backgroundImage: 'none', border: `1px solid ${P.border}`, borderRadius: R.lg },
        },
      },
      MuiPopover: { styleOverrides: { paper: popoverPaper } },
      MuiMenu: {
        defaultProps: {
          anchorOrigin: { vertical: 'bottom', horizontal: 'left' },
          transformOrigin: { vertical: 'top', horizontal: 'left' },
        },
        styleOverrides: { paper: { ...popoverPaper, marginTop: 6 }, list: { padding: 4 } },
      },
      MuiMenuItem: {
        styleOverrides: {
          root: {
            minHeight: 32,
            borderRadius: R.sm,
            margin: '0 2px',
            fontSize: T.md,
            color: P.textPrimary,
            transition: fast('background-color'),
            ...menuItemStates,
          },
        },
      },
      MuiListItemButton: { styleOverrides: { root: { minHeight: 32, borderRadius: R.sm, ...menuItemStates } } },
      MuiSelect: {
        defaultProps: {
          MenuProps: {
            anchorOrigin: { vertical: 'bottom', horizontal: 'left' },
            transformOrigin: { vertical: 'top', horizontal: 'left' },
            slotProps: { paper: { sx: { marginTop: '6px' } } },
          },
        },
      },
      MuiOutlinedInput: {
        styleOverrides: {
          root: {
            backgroundColor: P.inputBg,
            borderRadius: R.md,
            '& .MuiOutlinedInput-notchedOutline': { borderColor: P.controlBorder, transition: fast('border-color') },
            '&:hover .MuiOutlinedInput-notchedOutline': { borderColor: P.textSecondary },
            '&.Mui-focused .MuiOutlinedInput-notchedOutline': { borderColor: P.accent, borderWidth: 1 },
            '&.Mui-disabled .MuiOutlinedInput-notchedOutline': { borderColor: P.border },
          },
          input: { padding: '9px 10px 11px', lineHeight: 1.3 },
          sizeSmall: { '& .MuiOutlinedInput-input': { padding: '6px 8px 8px' } },
        },
      },
      MuiInputBase: { styleOverrides: { root: { fontSize: T.sm, color: P.textPrimary } } },
      MuiInputLabel: {
        styleOverrides: {
          root: { color: P.textMuted, '&.Mui-focused': { color: P.accent }, '&:not(.MuiInputLabel-shrink)': { fontSize: T.sm } },
        },
      },
      MuiFormHelperText: { styleOverrides: { root: { color: P.textMuted, marginLeft: 0 } } },
      MuiIconButton: {
        styleOverrides: {
          root: { borderRadius: R.md, transition: fast('background-color', 'color'), '&:hover': { backgroundColor: P.hover } },
        },
      },
      MuiTooltip: {
        defaultProps: { arrow: true, enterDelay: 500 },
        styleOverrides: {
          tooltip: {
            backgroundColor: P.surface3,
            color: P.textPrimary,
            border: `1px solid ${P.border}`,
            borderRadius: R.sm,
            fontSize: T.xs,
            padding: '4px 8px',
            boxShadow: 'var(--shadow-md)',
          },
          arrow: { color: P.surface3, '&::before': { border: `1px solid ${P.border}` } },
        },
      },
      MuiChip: {
        styleOverrides: {
          root: {
            fontFamily: 'var(--font-mono)',
            fontSize: T.xs,
            fontWeight: 600,
            letterSpacing: '0.04em',
            textTransform: 'uppercase',
            height: 22,
            borderRadius: R.sm,
            backgroundColor: P.surface2,
            color: P.textSecondary,
          },
          label: { padding: '0 6px' },
        },
      },
      MuiDialog: {
        styleOverrides: {
          paper: {
            backgroundColor: P.surface1,
            backgroundImage: 'none',
            border: `1px solid ${P.border}`,
            borderRadius: R.lg,
            color: P.textPrimary,
            boxShadow: 'var(--shadow-popover)',
          },
          root: { '& .MuiBackdrop-root': { backdropFilter: 'blur(4px)' } },
        },
      },
      MuiBackdrop: { styleOverrides: { root: { backgroundColor: P.surface1Overlay } } },
      MuiTabs: {
        styleOverrides: {
          root: { minHeight: 32 },
          indicator: { backgroundColor: P.accent, transition: `left 0.16s ${easing.standard}, width 0.16s ${easing.standard}` },
        },
      },
      MuiTab: {
        styleOverrides: {
          root: {
            textTransform: 'none',
            minHeight: 32,
            fontSize: T.md,
            fontWeight: 500,
            color: P.textMuted,
            transition: fast('color'),
            '&:hover, &.Mui-selected': { color: P.textPrimary },
          },
        },
      },
      MuiLinearProgress: {
        styleOverrides: { root: { height: 2, borderRadius: R.full, backgroundColor: P.border }, bar: { backgroundColor: P.accent } },
      },
      MuiCircularProgress: { styleOverrides: { root: { color: P.accent } } },
      MuiDivider: { styleOverrides: { root: { borderColor: P.border } } },
      MuiAutocomplete: {
        styleOverrides: {
          paper: popoverPaper,
          listbox: {
            padding: 4,
            '& .MuiAutocomplete-option': { borderRadius: R.sm },
            '& .MuiAutocomplete-option[aria-selected="true"]': { backgroundColor: mix(P.accent, 12) },
            '& .MuiAutocomplete-option.Mui-focused': { backgroundColor: P.hover },
          },
        },
      },
    },
  });
}
