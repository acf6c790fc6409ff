import './styles.js';

import { createRoot } from 'react-dom/client';
import { pinAnimationRuntime } from './intro/animationRuntime.js';
import { Root } from './Root.jsx';

// Before anything renders: the first animation loads the runtime's module.
pinAnimationRuntime();

createRoot(document.getElementById('root')).render(<Root />);
