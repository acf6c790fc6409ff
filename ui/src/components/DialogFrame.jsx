import Dialog from '@mui/material/Dialog';
import { styled } from '@mui/material/styles';

// The one dialog look of the page. Below the notification layer (above 1200)
// and the intro overlay (1201), so both show over an open dialog.
export const DialogFrame = styled(Dialog)({
  zIndex: 1000,
  '& .MuiPaper-root': {
    background: '#222222',
    borderRadius: 10,
  },
});
