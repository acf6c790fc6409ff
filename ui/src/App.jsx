import { ThemeProvider } from '@mui/material/styles';
import { BrowserRouter, Route, Routes } from 'react-router';
import { IntroProvider } from './intro/IntroProvider.jsx';
import { FreeAudioBundlesPage } from './pages/FreeAudioBundlesPage.jsx';
import { HomePage } from './pages/HomePage.jsx';
import { LibraryPage } from './pages/LibraryPage.jsx';
import { appTheme } from './theme.js';
import { UpdateCheckProvider } from './update-check/UpdateCheckProvider.jsx';

// Both providers sit above the router, so the intro flag and the update check
// last for the whole page load, whichever page is shown.
export function App() {
  return (
    <ThemeProvider theme={appTheme}>
      <UpdateCheckProvider>
        <IntroProvider>
          <BrowserRouter>
            <Routes>
              <Route path="/" element={<HomePage />} />
              <Route path="/library" element={<LibraryPage />} />
              <Route path="/free-audio-bundles" element={<FreeAudioBundlesPage />} />
            </Routes>
          </BrowserRouter>
        </IntroProvider>
      </UpdateCheckProvider>
    </ThemeProvider>
  );
}
