// A page built only for the browser tests: the page's own theme layers,
// notifications and dialog frame, with a dialog that raises a notification.
import '../../../src/styles.js';

import Button from '@mui/material/Button';
import DialogContent from '@mui/material/DialogContent';
import DialogTitle from '@mui/material/DialogTitle';
import { ThemeProvider } from '@mui/material/styles';
import Typography from '@mui/material/Typography';
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { DialogFrame } from '../../../src/components/DialogFrame.jsx';
import { ToastProvider, useToast } from '../../../src/notifications/ToastProvider.jsx';
import { appTheme, baseTheme } from '../../../src/theme.js';

function DialogWithNotice() {
  const [open, setOpen] = useState(false);
  const { setToastMessage } = useToast();
  return (
    <>
      <Button variant="contained" onClick={() => setOpen(true)}>
        Open dialog
      </Button>
      <DialogFrame open={open} onClose={() => setOpen(false)} fullWidth>
        <DialogTitle>Remove installation</DialogTitle>
        <DialogContent>
          <Typography>Remove the product from the library?</Typography>
          <Button variant="contained" onClick={() => setToastMessage('Removed from the library', 'success')}>
            Notify
          </Button>
          <Button variant="contained" onClick={() => setToastMessage('Select a path before installing', 'warn')}>
            Warn
          </Button>
        </DialogContent>
      </DialogFrame>
    </>
  );
}

createRoot(document.getElementById('root')).render(
  <ThemeProvider theme={baseTheme}>
    <ToastProvider>
      <ThemeProvider theme={appTheme}>
        <DialogWithNotice />
      </ThemeProvider>
    </ToastProvider>
  </ThemeProvider>,
);
