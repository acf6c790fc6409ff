import { useState } from 'react';
import { showOpenDialog } from '../bridge/native.js';

// Asks the user for a folder; answers its path, or null when the picker was
// closed without a choice or could not be shown.
async function pickFolder() {
  try {
    const answer = await showOpenDialog({ multiple: false, directory: true });
    return typeof answer === 'string' ? answer : null;
  } catch (error) {
    console.error('Failed to show the folder picker:', error);
    return null;
  }
}

// A folder chosen with the picker: `select` replaces it with the user's
// choice and keeps it when the picker is closed without one.
export function useChosenPath() {
  const [path, setPath] = useState('');
  const select = async () => {
    const picked = await pickFolder();
    if (picked !== null) setPath(picked);
  };
  return { path, setPath, select };
}
