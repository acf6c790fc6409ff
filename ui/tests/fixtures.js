// A library entry as the installer core answers it.
export const product = (key, path) => ({
  product_key: key,
  product_name: `Product ${key}`,
  install_path: path,
  image_path: '',
  tag: 'sdk',
  size: '1.00 GB',
  specs: '',
  description: '',
  release_date: '',
});
