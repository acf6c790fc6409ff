import Backdrop from '@mui/material/Backdrop';
import Box from '@mui/material/Box';
import Fade from '@mui/material/Fade';
import { useLayoutEffect, useState } from 'react';
import { deferred } from '../components/deferred.js';
import { useIntro } from './IntroProvider.jsx';

// The animation runtime is the largest part of the page's script: the cover is drawn first.
const LogoAnimation = deferred(() => import('../components/LogoAnimation.jsx'), 'LogoAnimation');

const HOLD_MS = 1250;
const FADE_OUT_MS = 1000;

// The dark cover with the logo animation, held on the first visit of the home
// page and faded out. On later visits it is cleared before it is ever drawn,
// but its fade-out still runs, so for that second it lies transparent over the
// page and takes the clicks.
export function IntroOverlay() {
  const { hasPlayed, setHasPlayed } = useIntro();
  const [showOverlay, setShowOverlay] = useState(true);

  // A layout effect, so that on a later visit the cover is cleared before the
  // first paint. It decides by the flag as it stood at mount.
  useLayoutEffect(() => {
    if (hasPlayed) {
      setShowOverlay(false);
      return undefined;
    }
    // The flag records that the intro has started, not that it has ended.
    setHasPlayed(true);
    const timer = setTimeout(() => setShowOverlay(false), HOLD_MS);
    return () => clearTimeout(timer);
  }, []);

  return (
    <Fade in={showOverlay} timeout={showOverlay ? 0 : FADE_OUT_MS}>
      <Backdrop open sx={{ backgroundColor: '#0d0d0d', zIndex: (theme) => theme.zIndex.drawer + 1 }}>
        <Box sx={{ height: '25vh', width: '25vw' }}>
          <LogoAnimation />
        </Box>
      </Backdrop>
    </Fade>
  );
}
