import { useRef, useState } from 'react';
import { useToast } from '../notifications/ToastProvider.jsx';
import { settings } from '../settings.js';
import { fetchCatalogue } from './productCatalogue.js';

// The catalogue list's state: closed, or open and loading (products null) or
// loaded. Each opening asks the catalogue afresh; a failure closes the list
// and tells the user why. Answers for an earlier opening are dropped.
export function useProductCatalogue() {
  const { setToastMessage } = useToast();
  const [view, setView] = useState({ isOpen: false, products: null });
  const opening = useRef(0);

  const show = async () => {
    const ticket = ++opening.current;
    setView({ isOpen: true, products: null });
    const answer = await fetchCatalogue(settings.productCatalogueUrl);
    if (ticket !== opening.current) return;
    if (answer.error) {
      setView({ isOpen: false, products: null });
      setToastMessage(answer.error, 'error');
    } else {
      setView({ isOpen: true, products: answer.products });
    }
  };

  // The list stays as it was while the dialog fades out.
  const hide = () => {
    opening.current++;
    setView((previous) => ({ ...previous, isOpen: false }));
  };

  return { ...view, show, hide };
}
