// The screens of the route table that are built. The home screen's entries that lead
// elsewhere announce the screen instead of going to an address that would bounce back.
import { matchPath } from 'react-router-dom';

/** Route patterns with a screen behind them (all of them guarded). */
export const SCREEN_PATHS: readonly string[] = [
  '/',
  '/settings',
  '/groups',
  '/groups/:groupId/chat',
  '/groups/:groupId',
  '/quick-group',
  '/model-configs',
  '/route-stats',
  '/platform-instances',
  '/users',
  '/files',
  '/role-permissions',
];

export const COMING_SOON = '此功能即将推出';

export function hasScreen(path: string): boolean {
  return SCREEN_PATHS.some((pattern) => matchPath(pattern, path) !== null);
}
