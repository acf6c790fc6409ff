import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Typography from '@mui/material/Typography';

// The button keeps its width and one-line label however long the path is;
// the path takes the rest of the row and wraps anywhere, so all of it shows.
const buttonStyle = { width: 130, flexShrink: 0, whiteSpace: 'nowrap' };
const pathStyle = { minWidth: 0, overflowWrap: 'anywhere' };

// "Select Path" with the chosen folder beside it (nothing while none is chosen).
export function PathPicker({ path, onSelect }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, my: 2 }}>
      <Button variant="contained" sx={buttonStyle} onClick={onSelect}>
        Select Path
      </Button>
      {path !== '' && <Typography sx={pathStyle}>{path}</Typography>}
    </Box>
  );
}
