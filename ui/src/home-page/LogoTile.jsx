import Box from '@mui/material/Box';
import { motion } from 'framer-motion';
import { logoImage } from '../assets/logo.js';
import { tileVariants } from './tiles.js';

// The logo, whole and centred in the last tile; it takes no clicks.
export function LogoTile() {
  return (
    <Box
      component={motion.div}
      variants={tileVariants}
      sx={{ aspectRatio: '1 / 1', display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    >
      <Box component="img" src={logoImage} alt="" sx={{ width: '60%', height: '60%', objectFit: 'contain' }} />
    </Box>
  );
}
