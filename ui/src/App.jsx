import { ThemeProvider } from '@mui/material/styles';
import { BrowserRouter, Route, Routes } from 'react-router';
import { deferred } from './components/deferred.js';
import { IntroProvider } from './intro/IntroProvider.jsx';
import { HomePage } from './pages/HomePage.jsx';
import { appTheme } from './theme.js';
import { UpdateCheckProvider } from './update-check/UpdateCheckProvider.jsx';

// The pages not shown first come after the first frame.
const LibraryPage = deferred(() => import('./pages/LibraryPage.jsx'), 'LibraryPage');
const FreeAudioBundlesPage = deferred(
  () => import('./pages/FreeAudioBundlesPage.jsx'),
  'FreeAudioBundlesPage',
);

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
