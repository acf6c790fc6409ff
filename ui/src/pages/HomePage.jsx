import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Typography from '@mui/material/Typography';
import { useNavigate } from 'react-router';
import { logoImage } from '../assets/logo.js';
import { LogoAnimation } from '../components/LogoAnimation.jsx';

// A plain start page until the tile grid, the intro and the update notice come.
export function HomePage() {
  const navigate = useNavigate();
  return (
    <Box sx={{ minHeight: '100vh', background: '#0d0d0d', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 2, p: 4 }}>
      <Box sx={{ width: '25vw', height: '25vh' }}>
        <LogoAnimation />
      </Box>
      <img src={logoImage} alt="" style={{ height: '10vh' }} />
      <Typography variant="h6">Velnora Installer</Typography>
      <Box sx={{ display: 'flex', gap: 2 }}>
        <Button variant="contained" onClick={() => navigate('/library')}>
          Library
        </Button>
        <Button variant="contained" onClick={() => navigate('/free-audio-bundles')}>
          Free Audio Bundles
        </Button>
      </Box>
    </Box>
  );
}
