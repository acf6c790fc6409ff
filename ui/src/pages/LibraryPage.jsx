import Box from '@mui/material/Box';
import Typography from '@mui/material/Typography';
import { useNavigate } from 'react-router';
import { useLibrary } from '../library/LibraryProvider.jsx';

// A plain list of the library and the running downloads until the full page comes.
export function LibraryPage() {
  const navigate = useNavigate();
  const { library, downloading, IsValid } = useLibrary();
  return (
    <Box sx={{ minHeight: '100vh', background: '#111', color: 'white', p: 2 }}>
      <Typography component="a" sx={{ cursor: 'pointer' }} onClick={() => navigate('/')}>
        Dashboard
      </Typography>
      <Box data-testid="library-list" sx={{ mt: 2 }}>
        {Object.entries(library).map(([key, item]) => (
          <Typography key={item.product_key ?? key} variant="body2" data-valid={IsValid(item.product_key) ? 'true' : 'false'}>
            {item.product_name}
          </Typography>
        ))}
      </Box>
      <Box data-testid="download-list" sx={{ mt: 2 }}>
        {Object.entries(downloading).map(([id, entry]) => (
          <Typography key={id} variant="body1" data-download-id={id}>
            {entry.name}: {entry.status} {Math.round(entry.progress ?? 0)}%
          </Typography>
        ))}
      </Box>
    </Box>
  );
}
