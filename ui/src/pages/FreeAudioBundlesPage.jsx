import { PageColumn, PageFrame } from '../components/PageFrame.jsx';
import { PathBreadcrumbs } from '../components/PathBreadcrumbs.jsx';
import { settings } from '../settings.js';

// The maker's free bundles site in a frame under the breadcrumb trail. The
// frame is at most 500 px high; its hidden overflow lets it shrink in a low
// window, so the column always ends at the window's bottom edge.
export function FreeAudioBundlesPage() {
  return (
    <PageFrame>
      <PageColumn sx={{ width: '100%', p: 2 }}>
        <PathBreadcrumbs />
        <iframe
          src={settings.freeAudioBundlesUrl}
          style={{ width: '100%', height: 500, marginTop: 16, border: 'none', overflow: 'hidden' }}
        />
      </PageColumn>
    </PageFrame>
  );
}
