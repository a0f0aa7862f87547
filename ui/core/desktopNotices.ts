// Desktop notifications for what happens while the user looks elsewhere: through the host's
// `notify` command in the window, through the browser's Notification API in serve mode. A
// clicked notification brings the window forward and opens its route (OPEN_ROUTE_EVENT).
import { invoke } from './bridge';
import { useInstanceStore } from './useInstanceStore';

export interface DesktopNotice {
  title: string;
  body: string;
  /** A route of the interface, such as "/groups/7/chat". */
  route: string;
}

/** Fired on the window with the route as detail; the routed screens open it. */
export const OPEN_ROUTE_EVENT = 'orvanta-open-route';

/** A route of the application's own: one leading "/", so no other origin. */
export function isAppRoute(route: unknown): route is string {
  return typeof route === 'string' && /^\/(?![/\\])/.test(route);
}

/** The user sees the window: it is shown and holds the keyboard focus. */
export function windowFocused(): boolean {
  return document.visibilityState === 'visible' && document.hasFocus();
}

/** The "桌面通知" setting, on unless turned off. */
export function noticesOn(): boolean {
  return useInstanceStore.getState().config?.desktopNotifications !== false;
}

const inHost = () => typeof window.__orvantaIpc?.invoke === 'function';
const browserNotices = () => !inHost() && typeof Notification !== 'undefined';

export function openRoute(route: string): void {
  window.dispatchEvent(new CustomEvent(OPEN_ROUTE_EVENT, { detail: route }));
}

function showInBrowser(notice: DesktopNotice): boolean {
  if (!browserNotices() || Notification.permission !== 'granted') return false;
  // One notice per route: a newer one replaces the one before.
  const shown = new Notification(notice.title, { body: notice.body, tag: notice.route });
  shown.onclick = () => {
    window.focus();
    openRoute(notice.route);
    shown.close();
  };
  return true;
}

/** Shows `notice` unless the user sees the window or turned notices off; true when shown. */
export function notifyDesktop(notice: DesktopNotice): boolean {
  if (windowFocused() || !noticesOn()) return false;
  if (!inHost()) return showInBrowser(notice);
  invoke('notify', { ...notice }).catch((error: unknown) =>
    console.error('[desktopNotices] 通知失败:', error),
  );
  return true;
}

/**
 * In a browser, asks once for leave to show notifications, at the user's first click or key
 * (browsers ask only on a gesture). Returns the function that stops waiting for it.
 */
export function askNoticePermissionOnce(): () => void {
  if (!browserNotices() || Notification.permission !== 'default') return () => undefined;
  const stop = () => {
    window.removeEventListener('pointerdown', ask, true);
    window.removeEventListener('keydown', ask, true);
  };
  function ask() {
    stop();
    if (!noticesOn() || Notification.permission !== 'default') return;
    Notification.requestPermission().catch(() => undefined);
  }
  window.addEventListener('pointerdown', ask, true);
  window.addEventListener('keydown', ask, true);
  return stop;
}

/** The text of a notice body: one line, at most `max` characters. */
export function excerpt(text: string, max = 80): string {
  const line = text.replace(/\s+/g, ' ').trim();
  return line.length > max ? `${line.slice(0, max - 1)}…` : line;
}
