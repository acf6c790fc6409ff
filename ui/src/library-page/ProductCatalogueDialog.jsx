import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import DialogContent from '@mui/material/DialogContent';
import DialogTitle from '@mui/material/DialogTitle';
import List from '@mui/material/List';
import ListItemButton from '@mui/material/ListItemButton';
import Typography from '@mui/material/Typography';
import { DialogFrame } from '../components/DialogFrame.jsx';
import { TagChip } from '../components/TagChip.jsx';
import { useLibrary } from '../library/LibraryProvider.jsx';
import { productsToOffer } from './productCatalogue.js';

// The products that can be added: those of the catalogue the library lacks.
// `products` is null while the catalogue loads.
export function ProductCatalogueDialog({ open, products, onChoose, onClose }) {
  const { library } = useLibrary();
  const offered = products && productsToOffer(products, library);
  return (
    <DialogFrame open={open} onClose={onClose} fullWidth>
      <DialogTitle>Add Product</DialogTitle>
      <DialogContent>
        {!offered && <Typography>Loading products...</Typography>}
        {offered?.length === 0 && <Typography>Every product is already installed.</Typography>}
        {offered?.length > 0 && (
          <List>
            {offered.map((product) => (
              <ListItemButton key={product.productKey} onClick={() => onChoose(product)} sx={{ gap: 1 }}>
                <Typography sx={{ flexGrow: 1 }}>{product.name}</Typography>
                <TagChip tag={product.tag} />
                <Typography sx={{ fontSize: 12, minWidth: 70, textAlign: 'right' }}>{product.size}</Typography>
              </ListItemButton>
            ))}
          </List>
        )}
        <Box sx={{ mt: 2 }}>
          <Button variant="contained" sx={{ width: 130 }} onClick={onClose}>
            Close
          </Button>
        </Box>
      </DialogContent>
    </DialogFrame>
  );
}
