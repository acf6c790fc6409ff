import Checkbox from '@mui/material/Checkbox';
import DialogContent from '@mui/material/DialogContent';
import DialogTitle from '@mui/material/DialogTitle';
import FormControlLabel from '@mui/material/FormControlLabel';
import { DialogFrame } from '../components/DialogFrame.jsx';
import { ConfirmAbortButtons } from './ConfirmAbortButtons.jsx';

// Removes an installation from the library, with its folder while the box is ticked.
export function RemoveInstallationDialog({ open, onClose, deleteFiles, onDeleteFilesChange, onDelete }) {
  return (
    <DialogFrame open={open} onClose={onClose} fullWidth>
      <DialogTitle>Remove Installation</DialogTitle>
      <DialogContent>
        <FormControlLabel
          control={<Checkbox checked={deleteFiles} onChange={(event) => onDeleteFilesChange(event.target.checked)} />}
          label="Delete the referenced Folder"
        />
        <ConfirmAbortButtons label="Delete" onConfirm={onDelete} onAbort={onClose} />
      </DialogContent>
    </DialogFrame>
  );
}
