import { ThemeProvider } from '@mui/material/styles';
import { StrictMode } from 'react';
import { App } from './App.jsx';
import { LibraryProvider } from './library/LibraryProvider.jsx';
import { ToastProvider } from './notifications/ToastProvider.jsx';
import { baseTheme } from './theme.js';

// The whole tree, outside in; the hooks of the pages rely on this order.
export function Root() {
  return (
    <StrictMode>
      <ThemeProvider theme={baseTheme}>
        <ToastProvider>
          <LibraryProvider>
            <App />
          </LibraryProvider>
        </ToastProvider>
      </ThemeProvider>
    </StrictMode>
  );
}
