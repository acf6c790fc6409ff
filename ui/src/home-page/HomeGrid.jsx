import Box from '@mui/material/Box';
import { motion } from 'framer-motion';
import { useNavigate } from 'react-router';
import { openUrl } from '../bridge/native.js';
import { settings } from '../settings.js';
import { UpdateDialog } from '../update-check/UpdateDialog.jsx';
import { HomeTile } from './HomeTile.jsx';
import { LogoTile } from './LogoTile.jsx';
import { gridVariants, homeTiles } from './tiles.js';

// The home page's content: a 400 x 400 grid of four tiles in the middle of the
// window, with the update notice.
export function HomeGrid() {
  const navigate = useNavigate();

  return (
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
        <HomeTile label="Shop" onClick={() => openUrl(settings.shopUrl)} />
        <LogoTile />
      </Box>
      <UpdateDialog />
    </Box>
  );
}
