import { createRoot } from 'react-dom/client';
import App, { startsAtSignIn } from './core/App';
import { loadLoginScreen } from './core/LoginScreen';

function render() {
  createRoot(document.getElementById('root')!).render(<App />);
  // Neither a date nor a provider is on the first screen: both come after it.
  void import('./core/dateLocale');
  void import('./core/providers')
    .then(({ loadProviderCatalogue }) => loadProviderCatalogue())
    .then(() => console.log('[main] 提供商配置加载完成'));
}

// A start without a session shows the sign-in screen (at /login, or in place of
// a guarded screen), and index.html already fetches it alongside the entry:
// take it in before the first render so that it is the first paint, not the
// loading spinner.
if (startsAtSignIn()) void loadLoginScreen().then(render, render);
else render();
