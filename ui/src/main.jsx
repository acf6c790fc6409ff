import './styles.js';

import { RuntimeLoader } from '@rive-app/react-canvas';
import { createRoot } from 'react-dom/client';
import { Root } from './Root.jsx';

// The animation runtime loads its module from our own origin, never from elsewhere.
RuntimeLoader.setWasmUrl('/rive.wasm');

createRoot(document.getElementById('root')).render(<Root />);
