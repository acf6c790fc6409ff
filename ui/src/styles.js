// The one stylesheet, in this order: the notification theme (its component
// rules sit in their own cascade layer), the page's own rules, the font faces.
import 'primereact/resources/themes/arya-green/theme.css';
import './index.css';
import '@fontsource/montserrat/400.css';
import '@fontsource/montserrat/700.css';
import '@fontsource/montserrat/900.css';
