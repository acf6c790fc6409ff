import { ThemeProvider } from '@mui/material/styles';
import { BrowserRouter, Route, Routes } from 'react-router';
import { appTheme } from './theme.js';
import { FreeAudioBundlesPage } from './pages/FreeAudioBundlesPage.jsx';
import { HomePage } from './pages/HomePage.jsx';
import { LibraryPage } from './pages/LibraryPage.jsx';

export function App() {
  return (
    <ThemeProvider theme={appTheme}>
      <BrowserRouter>
        <Routes>
          <Route path="/" element={<HomePage />} />
          <Route path="/library" element={<LibraryPage />} />
          <Route path="/free-audio-bundles" element={<FreeAudioBundlesPage />} />
        </Routes>
      </BrowserRouter>
    </ThemeProvider>
  );
}
