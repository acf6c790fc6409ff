import Box from '@mui/material/Box';
import Typography from '@mui/material/Typography';
import { useNavigate } from 'react-router';

// A plain page until the framed site comes.
export function FreeAudioBundlesPage() {
  const navigate = useNavigate();
  return (
    <Box sx={{ minHeight: '100vh', background: '#111', p: 2 }}>
      <Typography component="a" sx={{ cursor: 'pointer' }} onClick={() => navigate('/')}>
        Dashboard
      </Typography>
      <Typography variant="h6">Free Audio Bundles</Typography>
    </Box>
  );
}
