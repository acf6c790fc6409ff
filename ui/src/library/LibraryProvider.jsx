import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { invoke, listen, rejectionText } from '../bridge/native.js';
import { useToast } from '../notifications/ToastProvider.jsx';

const LibraryContext = createContext(undefined);

export const VALIDITY_POLL_MS = 2000;

// Subscribes to an event for as long as the component is mounted; a
// subscription that completes after unmount is ended at once.
function useNativeEvent(event, handler) {
  useEffect(() => {
    let unsubscribe = null;
    let mounted = true;
    listen(event, (message) => handler(message.payload)).then(
      (stop) => {
        if (mounted) unsubscribe = stop;
        else stop();
      },
      () => {},
    );
    return () => {
      mounted = false;
      unsubscribe?.();
    };
    // The handler of the first render stays: it only uses stable functions.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [event]);
}

// The page's model of the product library and of the installations under way.
export function LibraryProvider({ children }) {
  const { setToastMessage } = useToast();
  const [library, setLibrary] = useState([]);
  const [downloading, setDownloading] = useState({});
  const [validity, setValidity] = useState({});

  // Loads may overlap: an answer counts only if no later request has been answered.
  const requested = useRef(0);
  const applied = useRef(0);
  const loadLibrary = useCallback(async () => {
    const ticket = ++requested.current;
    const answer = await invoke('get_library');
    const parsed = JSON.parse(answer);
    if (ticket < applied.current) return;
    applied.current = ticket;
    setLibrary(parsed);
  }, []);

  // The poll reads the library of the latest render through this.
  const latestLibrary = useRef(library);
  useLayoutEffect(() => {
    latestLibrary.current = library;
  }, [library]);

  // One interval for the provider's life, so renders never hold a tick back.
  useLayoutEffect(() => {
    const timer = setInterval(() => {
      for (const [key, entry] of Object.entries(latestLibrary.current)) {
        invoke('validate_path', { path: entry.install_path }).then(
          (valid) => setValidity((prev) => ({ ...prev, [entry.product_key ?? key]: valid })),
          () => {},
        );
      }
    }, VALIDITY_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    loadLibrary().catch((error) => console.error('Failed to load the library:', error));
  }, [loadLibrary]);

  // Installations started here whose call has not settled: id -> whether
  // "done_adding_product" came for it (then that event has told the user).
  const pending = useRef(new Map());
  // Installations that failed without that event; their late progress reports are stale.
  const failed = useRef(new Set());

  useNativeEvent('done_adding_product', (result) => {
    if (pending.current.has(result.downloadId)) pending.current.set(result.downloadId, true);
    setDownloading((prev) => {
      if (!(result.downloadId in prev)) return prev;
      const { [result.downloadId]: _, ...rest } = prev;
      return rest;
    });
    loadLibrary().catch((error) => console.error('Failed to load the library:', error));
    setToastMessage(result.message, result.status == 200 ? 'success' : 'error');
  });

  useNativeEvent('download-progress', (report) => {
    if (failed.current.has(report.id)) return;
    setDownloading((prev) => ({
      ...prev,
      [report.id]: {
        ...prev[report.id],
        name: report.product_name,
        tag: report.tag,
        size: report.size,
        progress: report.progress,
        status: report.statusMessage,
      },
    }));
    if (report.status != 200) setToastMessage(report.statusMessage, 'warn');
  });

  const AddProduct = (product, installDir) => {
    const downloadId = crypto.randomUUID();
    setDownloading((prev) => ({
      ...prev,
      [downloadId]: { progress: 0, name: product.name, tag: product.tag, size: product.size, status: 'Initializing...' },
    }));
    const params = { downloadId, installDir };
    if (typeof product.productKey === 'string') params.productKey = product.productKey;
    pending.current.set(downloadId, false);
    invoke('download_product', { params }).then(
      () => pending.current.delete(downloadId),
      (error) => {
        const announced = pending.current.get(downloadId);
        pending.current.delete(downloadId);
        // A refused download was already reported by its "done_adding_product".
        if (announced) return;
        failed.current.add(downloadId);
        setDownloading((prev) => {
          const { [downloadId]: _, ...rest } = prev;
          return rest;
        });
        // Several installations may run at once: the notification says which one failed.
        setToastMessage(`${product.name} was not installed: ${rejectionText(error)}`, 'error');
      },
    );
  };

  const IsValid = (productKey) => validity[productKey] === true;

  const Refresh = () => {
    loadLibrary().catch((error) => console.error('Failed to load the library:', error));
  };

  return (
    <LibraryContext.Provider value={{ library, downloading, AddProduct, IsValid, Refresh }}>
      {children}
    </LibraryContext.Provider>
  );
}

export function useLibrary() {
  return useContext(LibraryContext);
}
