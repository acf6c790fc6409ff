import Breadcrumbs from '@mui/material/Breadcrumbs';
import Link from '@mui/material/Link';
import Typography from '@mui/material/Typography';
import { useLocation, useNavigate } from 'react-router';

// "Dashboard", then one crumb per segment of the current path; every crumb
// but the last navigates within the page (a history push, no load).
export function PathBreadcrumbs() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const segments = pathname.split('/').filter(Boolean);
  return (
    <Breadcrumbs aria-label="breadcrumb" sx={{ mb: 2, color: 'white' }}>
      <Link underline="hover" color="inherit" sx={{ cursor: 'pointer' }} onClick={() => navigate('/')}>
        Dashboard
      </Link>
      {segments.map((segment, index) => {
        const path = '/' + segments.slice(0, index + 1).join('/');
        const text = segment.charAt(0).toUpperCase() + segment.slice(1);
        return index === segments.length - 1 ? (
          <Typography key={path} color="inherit">
            {text}
          </Typography>
        ) : (
          <Link key={path} underline="hover" color="inherit" sx={{ cursor: 'pointer' }} onClick={() => navigate(path)}>
            {text}
          </Link>
        );
      })}
    </Breadcrumbs>
  );
}
