// The route tiles of the home page, in grid order.
export const homeTiles = [
  { label: 'Library', path: '/library' },
  { label: 'Free Audio Bundles', path: '/free-audio-bundles' },
];

// The grid fades in while its tiles follow one after another, 0.3 s apart.
export const gridVariants = {
  hidden: { opacity: 0 },
  show: { opacity: 1, transition: { staggerChildren: 0.3 } },
};

// Each tile fades in and rises 20 px into place.
export const tileVariants = {
  hidden: { opacity: 0, y: 20 },
  show: { opacity: 1, y: 0 },
};
