import Box from '@mui/material/Box';
import LinearProgress from '@mui/material/LinearProgress';
import Typography from '@mui/material/Typography';
import { barValue, progressLabel } from './progressLabel.js';

// A determinate progress bar with its rounded percentage beside it.
export function ProgressWithLabel({ value, ...barProps }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center' }}>
      <Box sx={{ width: '100%', mr: 1 }}>
        <LinearProgress variant="determinate" {...barProps} value={barValue(value)} />
      </Box>
      <Box sx={{ minWidth: 35 }}>
        <Typography variant="subtitle2">{progressLabel(value)}</Typography>
      </Box>
    </Box>
  );
}
