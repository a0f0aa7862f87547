import { createRoot } from 'react-dom/client';
import dayjs from 'dayjs';
import 'dayjs/locale/zh-cn';
import App from './core/App';
import { loadProviderCatalogue } from './core/providers';

dayjs.locale('zh-cn');

void loadProviderCatalogue().then(() => console.log('[main] 提供商配置加载完成'));

createRoot(document.getElementById('root')!).render(<App />);
