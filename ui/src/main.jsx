import './styles.js';

import { createRoot } from 'react-dom/client';
import { deferUntilFirstFrame } from './components/deferred.js';
import { Root } from './Root.jsx';

deferUntilFirstFrame();
createRoot(document.getElementById('root')).render(<Root />);
