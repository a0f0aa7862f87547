// Opens the route of a clicked desktop notification, and in a browser asks once for leave to
// show them. Lives inside the router.
import { useEffect } from 'react';
import { useNavigate } from 'react-router-dom';
import { OPEN_ROUTE_EVENT, askNoticePermissionOnce, isAppRoute } from './desktopNotices';

export default function NoticeRoutes() {
  const navigate = useNavigate();
  useEffect(() => {
    const open = (event: Event) => {
      const route = (event as CustomEvent<unknown>).detail;
      if (isAppRoute(route)) navigate(route);
    };
    window.addEventListener(OPEN_ROUTE_EVENT, open);
    const stopAsking = askNoticePermissionOnce();
    return () => {
      window.removeEventListener(OPEN_ROUTE_EVENT, open);
      stopAsking();
    };
  }, [navigate]);
  return null;
}
