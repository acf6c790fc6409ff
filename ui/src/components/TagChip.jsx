import Chip from '@mui/material/Chip';
import { findTag } from './productTags.js';

// A product's tag as a coloured chip. A code no row has gives an empty chip on
// the default background: new categories must not break the page.
export function TagChip({ tag, labelColor = 'white', sx }) {
  const row = findTag(tag);
  return (
    <Chip
      size="small"
      label={row ? row.name : ''}
      sx={{ color: labelColor, fontSize: '0.7rem', ...(row && { backgroundColor: row.color }), ...sx }}
    />
  );
}
