import Box from '@mui/material/Box';
import Card from '@mui/material/Card';
import Typography from '@mui/material/Typography';
import { TagChip } from '../components/TagChip.jsx';
import { cardStyle } from './cardStyle.js';
import { useImageFile } from './useImageFile.js';

const itemStyle = { ...cardStyle, '&:hover': { background: '#333' } };

// One installed product in the list: cover, name, tag chip and size.
export function LibraryItem({ item, onChange }) {
  const image = useImageFile(item.image_path, { keepPrevious: true });
  return (
    <Card sx={itemStyle} onClick={() => onChange(item)}>
      <Box sx={{ display: 'flex', gap: 1, mt: 1 }}>
        <img src={image ?? undefined} alt="Loaded from filesystem" style={{ width: 70 }} />
        <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 1 }}>
          <Typography sx={{ fontSize: 14 }}>{item.product_name}</Typography>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mr: 'auto' }}>
            <TagChip tag={item.tag} />
            <Typography sx={{ fontSize: 10 }}>{item.size}</Typography>
          </Box>
        </Box>
      </Box>
    </Card>
  );
}
