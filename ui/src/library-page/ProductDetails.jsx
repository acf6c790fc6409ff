import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Grid from '@mui/material/Grid2';
import IconButton from '@mui/material/IconButton';
import Typography from '@mui/material/Typography';
import { useState } from 'react';
import { MdDeleteForever as DeleteForeverIcon } from 'react-icons/md';
import { invoke, openUrl, rejectionText } from '../bridge/native.js';
import { TagChip } from '../components/TagChip.jsx';
import { useLibrary } from '../library/LibraryProvider.jsx';
import { useToast } from '../notifications/ToastProvider.jsx';
import { ReconnectFolderDialog } from './ReconnectFolderDialog.jsx';
import { reloadPage } from './reloadPage.js';
import { RemoveInstallationDialog } from './RemoveInstallationDialog.jsx';
import { secondSitePage } from './secondSite.js';
import { useChosenPath } from './useChosenPath.js';
import { useImageFile } from './useImageFile.js';

// Between size and specs: blank, no-break space, blank, bullet, blank, no-break space, blank.
const SEPARATOR = ' \u00a0 \u2022 \u00a0 ';

const textButton = { color: '#aaa' };

// The selected product with every action on its installation. One panel for
// the whole visit: a new selection hands it the next record, and the dialogs'
// state (the chosen folder among it) carries over.
export function ProductDetails({ item }) {
  const { IsValid, Refresh } = useLibrary();
  const { setToastMessage } = useToast();
  const image = useImageFile(item.image_path, { keepPrevious: false });
  const [reconnectOpen, setReconnectOpen] = useState(false);
  const chosen = useChosenPath();
  const [removeOpen, setRemoveOpen] = useState(false);
  const [deleteFiles, setDeleteFiles] = useState(true);

  const close = () => {
    setReconnectOpen(false);
    setRemoveOpen(false);
    setDeleteFiles(true);
  };

  const openFolder = () => {
    invoke('open_folder', { path: item.install_path }).catch(() => {});
  };

  // A refused change is told to the user, and the library shown is the one the core now holds.
  const setPath = async () => {
    close();
    try {
      await invoke('change_install_path', { params: { productKey: item.product_key, newInstallPath: chosen.path } });
    } catch (error) {
      setToastMessage(rejectionText(error), 'error');
    }
    Refresh();
  };

  const remove = async () => {
    const params = { installPath: item.install_path, product_key: item.product_key, delete_files: deleteFiles };
    close();
    let refused = false;
    try {
      await invoke('delete_installation', { params });
    } catch (error) {
      setToastMessage(rejectionText(error), 'error');
      refused = true;
    }
    Refresh();
    // After a refusal the page stays: a reload would take the notification with it.
    if (!refused) reloadPage();
  };

  return (
    <>
      <Box sx={{ width: '100%', height: '100%', background: '#111', color: 'white', borderRadius: 4, p: 4 }}>
        <Grid container spacing={4}>
          <Grid size={4}>
            <Box sx={{ background: 'transparent' }}>
              {image ? (
                <img width="100%" height="100%" src={image} alt="Loaded from filesystem" />
              ) : (
                <p>Loading image...</p>
              )}
            </Box>
          </Grid>
          <Grid size={8}>
            <Typography variant="h6" gutterBottom>
              {item.product_name}
            </Typography>
            <Typography sx={{ fontSize: 14, color: 'gray' }}>
              {item.size}
              {SEPARATOR}
              {item.specs}
            </Typography>
            <TagChip tag={item.tag} sx={{ mt: 1 }} />
            <Typography sx={{ fontSize: 14, mt: 2 }}>
              <strong>Release Date:</strong> {item.release_date}
            </Typography>
            <Typography variant="body2" sx={{ mt: 2, lineHeight: 1.6 }}>
              {item.description}
            </Typography>
            <Box sx={{ mt: 3, display: 'flex', gap: 2 }}>
              {IsValid(item.product_key) ? (
                <Button variant="contained" color="primary" onClick={openFolder}>
                  Open
                </Button>
              ) : (
                <Button variant="contained" color="primary" onClick={() => setReconnectOpen(true)}>
                  Search
                </Button>
              )}
              <Button sx={textButton} onClick={() => openUrl(secondSitePage('/terms-conditions'))}>
                BULA
              </Button>
              <Button sx={textButton} onClick={() => openUrl(secondSitePage('/eula'))}>
                EULA
              </Button>
              <IconButton aria-label="Remove installation" onClick={() => setRemoveOpen(true)}>
                <DeleteForeverIcon fill="#e53e3e" />
              </IconButton>
            </Box>
          </Grid>
        </Grid>
      </Box>
      <ReconnectFolderDialog
        open={reconnectOpen}
        onClose={close}
        path={chosen.path}
        onSelectPath={chosen.select}
        onSetPath={setPath}
      />
      <RemoveInstallationDialog
        open={removeOpen}
        onClose={close}
        deleteFiles={deleteFiles}
        onDeleteFilesChange={setDeleteFiles}
        onDelete={remove}
      />
    </>
  );
}
