import { createRoot } from 'react-dom/client';
import App from './core/App';
import { loadLoginScreen } from './core/LoginScreen';
import { loadProviderCatalogue } from './core/providers';

void loadProviderCatalogue().then(() => console.log('[main] 提供商配置加载完成'));

function render() {
  createRoot(document.getElementById('root')!).render(<App />);
  // No date is on the first screen: the date language comes after it.
  void import('./core/dateLocale');
}

// Every start without a session shows the sign-in screen (at /login, or in
// place of a guarded screen), and index.html already fetches it alongside the
// entry: take it in before the first render so that it is the first paint,
// not the loading spinner. Registration is the one start that never shows it.
if (window.location.pathname === '/register') render();
else void loadLoginScreen().then(render, render);
