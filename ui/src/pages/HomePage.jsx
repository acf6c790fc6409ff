import { useLayoutEffect, useState } from 'react';
import { HomeGrid } from '../home-page/HomeGrid.jsx';
import { IntroOverlay } from '../intro/IntroOverlay.jsx';
import { useIntro } from '../intro/IntroProvider.jsx';

// How long the intro holds the grid back on the first visit.
const INTRO_WAIT_MS = 1000;

// The start page: the intro, then the tile grid with the update notice.
export function HomePage() {
  const { hasPlayed } = useIntro();
  const [showContent, setShowContent] = useState(false);

  // Decides by the flag as it stood at mount: the overlay, mounted first,
  // sets it at once on a first visit, which must still wait. A layout
  // effect, so a later visit shows the grid in its first paint.
  useLayoutEffect(() => {
    if (hasPlayed) {
      setShowContent(true);
      return undefined;
    }
    const timer = setTimeout(() => setShowContent(true), INTRO_WAIT_MS);
    return () => clearTimeout(timer);
  }, []);

  return (
    <>
      <IntroOverlay />
      {showContent && <HomeGrid />}
    </>
  );
}
