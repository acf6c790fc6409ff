import Box from '@mui/material/Box';
import Divider from '@mui/material/Divider';
import { useState } from 'react';
import { logoImage } from '../assets/logo.js';
import { PageColumn, PageFrame } from '../components/PageFrame.jsx';
import { PathBreadcrumbs } from '../components/PathBreadcrumbs.jsx';
import { useLibrary } from '../library/LibraryProvider.jsx';
import { AddProductControl } from '../library-page/AddProductControl.jsx';
import { DownloadCard } from '../library-page/DownloadCard.jsx';
import { currentRecord, filterLibrary } from '../library-page/filterLibrary.js';
import { LibraryItem } from '../library-page/LibraryItem.jsx';
import { ProductDetails } from '../library-page/ProductDetails.jsx';
import { secondSitePage } from '../library-page/secondSite.js';
import { TagFilter } from '../library-page/TagFilter.jsx';

const leftColumn = { width: '40%', p: 2 };

// Only the list box scrolls: it gives up height when the column has less room.
const listBox = {
  display: 'flex',
  flexDirection: 'column',
  height: '80vh',
  minHeight: 0,
  mb: 2,
  border: '2px solid black',
  overflowX: 'hidden',
  overflowY: 'scroll',
};

const rightColumn = {
  width: '60%',
  background: '#111',
  color: 'white',
  p: 4,
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  gap: 2,
};

// The installed products with their filter and running downloads on the left;
// the logo and the selected product's details on the right.
export function LibraryPage() {
  const { library, downloading } = useLibrary();
  const [filter, setFilter] = useState('all');
  const [selected, setSelected] = useState(null);
  const details = currentRecord(library, selected);
  const downloads = Object.entries(downloading);

  return (
    <PageFrame>
      <PageColumn sx={leftColumn}>
        <PathBreadcrumbs />
        <AddProductControl />
        <TagFilter value={filter} onChange={setFilter} />
        <Box sx={listBox} data-testid="library-list">
          {filterLibrary(library, filter).map((item) => (
            <LibraryItem key={item.product_key} item={item} onChange={setSelected} />
          ))}
          {downloads.length > 0 && <Divider sx={{ my: 1 }}>DOWNLOADING</Divider>}
          {downloads.map(([id, entry]) => (
            <DownloadCard key={id} item={entry} />
          ))}
        </Box>
      </PageColumn>
      <Box sx={rightColumn}>
        <Box sx={{ height: '10vh', ml: 'auto' }}>
          <a href={secondSitePage('/shop')} target="_blank" rel="noopener noreferrer">
            <img src={logoImage} alt="" style={{ height: '100%' }} />
          </a>
        </Box>
        {details ? <ProductDetails item={details} /> : <Box />}
      </Box>
    </PageFrame>
  );
}
