import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import { motion } from 'framer-motion';
import { tileVariants } from './tiles.js';

// A square tile that is one big button; it grows and brightens under the pointer.
export function HomeTile({ label, onClick }) {
  return (
    <Box component={motion.div} variants={tileVariants} sx={{ aspectRatio: '1 / 1' }}>
      <Button
        variant="contained"
        onClick={onClick}
        sx={{
          width: '100%',
          height: '100%',
          fontSize: '1rem',
          fontWeight: 'bold',
          borderRadius: 2,
          transition: 'transform 0.3s ease, box-shadow 0.3s ease, filter 0.3s ease',
          '&:hover': {
            transform: 'scale(1.05)',
            boxShadow: '0 4px 20px rgba(0,0,0,0.3)',
            filter: 'brightness(1.1)',
          },
        }}
      >
        {label}
      </Button>
    </Box>
  );
}
