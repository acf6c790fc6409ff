import FormControl from '@mui/material/FormControl';
import MenuItem from '@mui/material/MenuItem';
import Select from '@mui/material/Select';
import { productTags } from '../components/productTags.js';
import { TagChip } from '../components/TagChip.jsx';

const outline = '.MuiOutlinedInput-notchedOutline';

// The outline stays transparent in every state: the library's own hover and
// focus rules name the same element, so each state is named here as well.
const selectStyle = {
  color: '#F0f0f0',
  '& .MuiSelect-icon': { color: '#F0f0f0' },
  [`& ${outline}`]: { borderColor: 'transparent' },
  [`&:hover ${outline}`]: { borderColor: 'transparent' },
  [`&.Mui-focused ${outline}`]: { borderColor: 'transparent' },
};

// The tag filter: one option per product tag, each shown as its chip.
export function TagFilter({ value, onChange }) {
  return (
    <FormControl>
      <Select
        value={value}
        onChange={(event) => onChange(event.target.value)}
        sx={selectStyle}
        MenuProps={{ slotProps: { paper: { sx: { background: '#222222' } } } }}
      >
        {productTags.map((row) => (
          <MenuItem key={row.code} value={row.code} sx={{ '&:hover': { background: '#818181' } }}>
            <TagChip tag={row.code} labelColor="#d5d5d5" />
          </MenuItem>
        ))}
      </Select>
    </FormControl>
  );
}
