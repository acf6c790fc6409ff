import { createContext, useCallback, useContext, useMemo, useRef } from 'react';
import { deferred } from '../components/deferred.js';

// The notification layer's code comes after the first frame; notifications
// raised before it has arrived wait for it.
const Toast = deferred(() => import('primereact/toast'), 'Toast');

const ToastContext = createContext(undefined);

// Draws the notification layer ahead of the page, and offers
// setToastMessage(detail, severity) through useToast.
export function ToastProvider({ children }) {
  const toast = useRef(null);
  const waiting = useRef([]);
  const attachToast = useCallback((instance) => {
    toast.current = instance;
    if (instance) for (const message of waiting.current.splice(0)) instance.show(message);
  }, []);
  const setToastMessage = useCallback((detail, severity) => {
    if (toast.current) toast.current.show({ severity, detail });
    else waiting.current.push({ severity, detail });
  }, []);
  const value = useMemo(() => ({ setToastMessage }), [setToastMessage]);
  return (
    <ToastContext.Provider value={value}>
      <Toast ref={attachToast} />
      {children}
    </ToastContext.Provider>
  );
}

export function useToast() {
  return useContext(ToastContext);
}
