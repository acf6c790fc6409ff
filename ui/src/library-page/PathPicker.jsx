import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Typography from '@mui/material/Typography';

// "Select Path" with the chosen folder beside it (nothing while none is chosen).
export function PathPicker({ path, onSelect }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, my: 2 }}>
      <Button variant="contained" sx={{ width: 130 }} onClick={onSelect}>
        Select Path
      </Button>
      {path !== '' && <Typography>{path}</Typography>}
    </Box>
  );
}
