// Addresses that leave the interface (an instance's console, the instance hub). In the window
// the host opens them in the system's browser; in a browser they open in a new tab. When that
// fails the user is shown the address to copy.
import { useCallback } from 'react';
import { App, Typography } from 'antd';
import { openExternal } from './bridge';

const inHost = () =>
  typeof window !== 'undefined' && typeof window.__orvantaIpc?.invoke === 'function';

/** The function that opens an address outside the interface, telling the user when it cannot. */
export function useOpenLink(): (url: string) => void {
  const { modal } = App.useApp();
  return useCallback(
    (url: string) => {
      const failed = (error?: unknown) => {
        if (error !== undefined) console.error('[openLink] 打开链接失败:', error);
        modal.warning({
          title: '无法打开链接',
          content: (
            <>
              <Typography.Paragraph>请复制下面的地址，在浏览器中打开：</Typography.Paragraph>
              <Typography.Paragraph copyable={{ text: url }} code>
                {url}
              </Typography.Paragraph>
            </>
          ),
        });
      };
      if (inHost()) {
        openExternal(url).catch(failed);
        return;
      }
      const opened = window.open(url, '_blank');
      if (!opened) return failed();
      // The opened page gets no hold on this one.
      opened.opener = null;
    },
    [modal],
  );
}
