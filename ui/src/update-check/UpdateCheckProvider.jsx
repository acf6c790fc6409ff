import { createContext, useContext, useEffect, useState } from 'react';
import { settings } from '../settings.js';

// The page's own version; not the application's.
export const UI_VERSION = '1.0.0';

const UpdateCheckContext = createContext(undefined);

// The newest version as the endpoint names it. A failed request, a status
// outside 2xx or a body that is not JSON rejects, and nobody catches it.
async function fetchLatestVersion() {
  const response = await fetch(settings.latestVersionUrl);
  if (!response.ok) throw new Error(`HTTP error! Status: ${response.status}`);
  const answer = await response.json();
  return answer.version;
}

// Asks the endpoint once per page load and answers, once, whether the page is
// the newest version; every later question answers yes, so the notice shows
// at most once.
export function UpdateCheckProvider({ children }) {
  // Until an answer arrives the page counts as the newest.
  const [latestVersion, setLatestVersion] = useState(UI_VERSION);
  const [hasChecked, setHasChecked] = useState(false);

  useEffect(() => {
    fetchLatestVersion().then(setLatestVersion);
  }, []);

  const isLatest = () => {
    if (hasChecked) return true;
    setHasChecked(true);
    // Exact text: versions are not ordered, "1.0" is not "1.0.0".
    return UI_VERSION === latestVersion;
  };

  return <UpdateCheckContext.Provider value={{ isLatest }}>{children}</UpdateCheckContext.Provider>;
}

export function useUpdateCheck() {
  return useContext(UpdateCheckContext);
}
