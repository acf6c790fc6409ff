import DialogContent from '@mui/material/DialogContent';
import DialogTitle from '@mui/material/DialogTitle';
import { DialogFrame } from '../components/DialogFrame.jsx';
import { ConfirmAbortButtons } from './ConfirmAbortButtons.jsx';
import { PathPicker } from './PathPicker.jsx';

// Chooses the folder to install a product into. All its state is the control's.
export function DownloadDialog({ open, name, path, onSelectPath, onDownload, onClose }) {
  return (
    <DialogFrame open={open} onClose={onClose} fullWidth>
      <DialogTitle>{name}</DialogTitle>
      <DialogContent>
        <PathPicker path={path} onSelect={onSelectPath} />
        <ConfirmAbortButtons label="Download" onConfirm={onDownload} onAbort={onClose} />
      </DialogContent>
    </DialogFrame>
  );
}
