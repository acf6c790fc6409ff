import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import { useState } from 'react';
import { useLibrary } from '../library/LibraryProvider.jsx';
import { useToast } from '../notifications/ToastProvider.jsx';
import { DownloadDialog } from './DownloadDialog.jsx';
import { ProductCatalogueDialog } from './ProductCatalogueDialog.jsx';
import { useChosenPath } from './useChosenPath.js';
import { useProductCatalogue } from './useProductCatalogue.js';

// The way in to installing a product: choose it from the catalogue, then its
// folder, then hand both to the library model.
export function AddProductControl() {
  const { AddProduct } = useLibrary();
  const { setToastMessage } = useToast();
  const catalogue = useProductCatalogue();
  const [product, setProduct] = useState({});
  const [dialogOpen, setDialogOpen] = useState(false);
  const chosen = useChosenPath();

  const receive = (record) => {
    catalogue.hide();
    setProduct(record);
    setDialogOpen(true);
  };

  const close = () => {
    setDialogOpen(false);
    chosen.setPath('');
  };

  const download = () => {
    if (chosen.path === '') {
      setToastMessage('Select a path before installing', 'warn');
      return;
    }
    close();
    AddProduct(product, chosen.path);
  };

  return (
    <Box sx={{ mb: 2 }}>
      <Button variant="contained" onClick={catalogue.show}>
        Add Product
      </Button>
      <ProductCatalogueDialog
        open={catalogue.isOpen}
        products={catalogue.products}
        onChoose={receive}
        onClose={catalogue.hide}
      />
      <DownloadDialog
        open={dialogOpen}
        name={product.name}
        path={chosen.path}
        onSelectPath={chosen.select}
        onDownload={download}
        onClose={close}
      />
    </Box>
  );
}
