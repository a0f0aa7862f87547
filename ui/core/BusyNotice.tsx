// Shows "服务器繁忙，请稍后重试" on any screen whose call met a busy server (503), once
// however many calls met it at the same time.
import { useEffect } from 'react';
import { useMessageApi } from './notices';
import { BUSY_EVENT, BUSY_TEXT } from './request';

export default function BusyNotice() {
  const message = useMessageApi();
  useEffect(() => {
    const show = () => void message.open({ key: BUSY_EVENT, type: 'warning', content: BUSY_TEXT });
    window.addEventListener(BUSY_EVENT, show);
    return () => window.removeEventListener(BUSY_EVENT, show);
  }, [message]);
  return null;
}
