import { useEffect, useState } from 'react';
import { invoke } from '../bridge/native.js';

// Reads an image file through the native side once per path (never per
// render) and answers it as a data URL. An answer for a path that is no longer
// shown, or for an unmounted component, is dropped. While a new path loads,
// `keepPrevious` keeps showing the last image; otherwise there is none.
export function useImageFile(path, { keepPrevious }) {
  const [loaded, setLoaded] = useState({ path: null, url: null });
  useEffect(() => {
    let current = true;
    invoke('read_image_file', { path }).then(
      (base64) => {
        if (current) setLoaded({ path, url: `data:image/png;base64,${base64}` });
      },
      (error) => console.error('Failed to load image:', error),
    );
    return () => {
      current = false;
    };
  }, [path]);
  return keepPrevious || loaded.path === path ? loaded.url : null;
}
