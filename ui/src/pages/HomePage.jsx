import Box from '@mui/material/Box';
import { motion } from 'framer-motion';
import { useLayoutEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { openUrl } from '../bridge/native.js';
import { HomeTile } from '../home-page/HomeTile.jsx';
import { LogoTile } from '../home-page/LogoTile.jsx';
import { gridVariants, homeTiles } from '../home-page/tiles.js';
import { IntroOverlay } from '../intro/IntroOverlay.jsx';
import { useIntro } from '../intro/IntroProvider.jsx';
import { settings } from '../settings.js';
import { UpdateDialog } from '../update-check/UpdateDialog.jsx';

// How long the intro holds the grid back on the first visit.
const INTRO_WAIT_MS = 1000;

// The start page: the intro, then a 400 x 400 grid of four tiles in the
// middle of the window, with the update notice.
export function HomePage() {
  const { hasPlayed } = useIntro();
  const navigate = useNavigate();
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

  const openShop = async () => {
    await openUrl(settings.shopUrl);
  };

  return (
    <>
      <IntroOverlay />
      {showContent && (
        <Box sx={{ display: 'flex', justifyContent: 'center', alignItems: 'center', minHeight: '100vh' }}>
          <Box
            component={motion.div}
            variants={gridVariants}
            initial="hidden"
            animate="show"
            sx={{ display: 'grid', gridTemplateColumns: 'repeat(2, 1fr)', gap: 2, width: 400, flexShrink: 0, margin: 'auto' }}
          >
            {homeTiles.map((tile) => (
              <HomeTile key={tile.label} label={tile.label} onClick={() => navigate(tile.path)} />
            ))}
            <HomeTile label="Shop" onClick={openShop} />
            <LogoTile />
          </Box>
          <UpdateDialog />
        </Box>
      )}
    </>
  );
}
