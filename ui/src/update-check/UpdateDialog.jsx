import Button from '@mui/material/Button';
import DialogActions from '@mui/material/DialogActions';
import DialogContent from '@mui/material/DialogContent';
import DialogTitle from '@mui/material/DialogTitle';
import Typography from '@mui/material/Typography';
import { useEffect, useState } from 'react';
import { openUrl } from '../bridge/native.js';
import { DialogFrame } from '../components/DialogFrame.jsx';
import { settings } from '../settings.js';
import { useUpdateCheck } from './UpdateCheckProvider.jsx';

// The notice of a newer version, decided once when it mounts.
export function UpdateDialog() {
  const { isLatest } = useUpdateCheck();
  const [dialogOpen, setDialogOpen] = useState(false);

  useEffect(() => {
    if (!isLatest()) setDialogOpen(true);
    // Asked at mount only: the answer of this render is the one that counts.
  }, []);

  const close = () => setDialogOpen(false);
  const openWebsite = () => {
    close();
    openUrl(settings.shopUrl);
  };

  return (
    <DialogFrame open={dialogOpen} onClose={close} fullWidth maxWidth="xs">
      <DialogTitle>New Version Available</DialogTitle>
      <DialogContent>
        <Typography sx={{ fontSize: 14, color: 'gray' }}>
          A newer version of this app is available. Please download the latest version from our Website.
        </Typography>
      </DialogContent>
      <DialogActions>
        <Button onClick={openWebsite} sx={{ color: 'white' }}>
          Website
        </Button>
        <Button onClick={close} sx={{ color: 'white' }}>
          Later
        </Button>
      </DialogActions>
    </DialogFrame>
  );
}
