import { Toast } from 'primereact/toast';
import { createContext, useCallback, useContext, useMemo, useRef } from 'react';

const ToastContext = createContext(undefined);

// Draws the notification layer ahead of the page, and offers
// setToastMessage(detail, severity) through useToast.
export function ToastProvider({ children }) {
  const toast = useRef(null);
  const setToastMessage = useCallback((detail, severity) => {
    toast.current?.show({ severity, detail });
  }, []);
  const value = useMemo(() => ({ setToastMessage }), [setToastMessage]);
  return (
    <ToastContext.Provider value={value}>
      <Toast ref={toast} />
      {children}
    </ToastContext.Provider>
  );
}

export function useToast() {
  return useContext(ToastContext);
}
