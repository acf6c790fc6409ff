import { createTheme } from '@mui/material/styles';

const baseSettings = {
  typography: {
    fontFamily: 'Montserrat, sans-serif',
    body1: { fontWeight: 400 },
    body2: { fontWeight: 700 },
  },
};

const appSettings = {
  typography: {
    allVariants: { color: '#F0F0F0' },
  },
  components: {
    MuiButton: {
      styleOverrides: {
        contained: { backgroundColor: '#F0F0F0', color: '#0D0D0D' },
      },
    },
  },
};

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Merges `over` into `under` key by key at every depth; `over` wins on a tie.
export function mergeSettings(under, over) {
  const merged = { ...under };
  for (const [key, value] of Object.entries(over)) {
    merged[key] = isPlainObject(value) && isPlainObject(under[key]) ? mergeSettings(under[key], value) : value;
  }
  return merged;
}

// Made once: a new theme object would restyle every themed element.
export const baseTheme = createTheme(baseSettings);
// Built from both layers' settings, so the root layer's font survives inside the app.
export const appTheme = createTheme(mergeSettings(baseSettings, appSettings));
