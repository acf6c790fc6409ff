import Button from '@mui/material/Button';

// The dialogs' pair of buttons: the confirming one in green, then "Abort" in red.
export function ConfirmAbortButtons({ label, onConfirm, onAbort }) {
  return (
    <>
      <Button variant="contained" sx={{ background: '#53b64a', mr: 1, width: 130 }} onClick={onConfirm}>
        {label}
      </Button>
      <Button variant="contained" sx={{ background: '#e53e3e', width: 130 }} onClick={onAbort}>
        Abort
      </Button>
    </>
  );
}
