import { createRoot } from 'react-dom/client';
import App, { loadStartScreens } from './core/App';
import { installDropGuard } from './core/drop/fileDrop';
import { installHostDrop } from './core/drop/hostDrop';

// A file dropped where nothing takes it does nothing (the webview would open it).
installDropGuard();
// Files dropped on the desktop window arrive from the host.
installHostDrop();
loadStartScreens();
createRoot(document.getElementById('root')!).render(<App />);
// Neither a date nor a provider is on the first screen: both come after it.
void import('./core/dateLocale');
void import('./core/providers')
  .then(({ loadProviderCatalogue }) => loadProviderCatalogue())
  .then(() => console.log('[main] 提供商配置加载完成'));
