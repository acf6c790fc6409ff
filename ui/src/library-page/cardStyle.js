// The look of a card in the product list, shared by installed products and downloads.
export const cardStyle = {
  background: '#222',
  color: 'white',
  p: 1,
  m: 1,
  borderRadius: 2,
  cursor: 'pointer',
  // Cards keep their height; the list box scrolls instead.
  flexShrink: 0,
};
