import Box from '@mui/material/Box';
import DialogContent from '@mui/material/DialogContent';
import DialogTitle from '@mui/material/DialogTitle';
import { DialogFrame } from '../components/DialogFrame.jsx';
import { ConfirmAbortButtons } from './ConfirmAbortButtons.jsx';
import { PathPicker } from './PathPicker.jsx';

// Points a product at its folder's new place. Until a folder is chosen the
// only way out is the backdrop or Escape.
export function ReconnectFolderDialog({ open, onClose, path, onSelectPath, onSetPath }) {
  return (
    <DialogFrame open={open} onClose={onClose} fullWidth>
      <DialogTitle>Reconnect Asset Folder</DialogTitle>
      <DialogContent>
        <PathPicker path={path} onSelect={onSelectPath} />
        {path !== '' && (
          <Box>
            <ConfirmAbortButtons label="Set Path" onConfirm={onSetPath} onAbort={onClose} />
          </Box>
        )}
      </DialogContent>
    </DialogFrame>
  );
}
