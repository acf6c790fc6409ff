import Box from '@mui/material/Box';
import Card from '@mui/material/Card';

// The frame of the library and free bundles pages: columns side by side, never
// narrower than 900 px (a narrower window scrolls sideways).
export function PageFrame({ children }) {
  return (
    <Card elevation={6} sx={{ display: 'flex', minWidth: '900px', background: '#111' }}>
      {children}
    </Card>
  );
}

// A column exactly as high as the window, in the pages' colours.
export function PageColumn({ sx, children }) {
  return (
    <Box sx={{ height: '100vh', background: '#111', color: 'white', display: 'flex', flexDirection: 'column', ...sx }}>
      {children}
    </Box>
  );
}
