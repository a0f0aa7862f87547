// Every routed screen's chunk, by the address patterns that show it. Small enough for the
// first chunk, so that a start at a screen's address asks for that screen together with the
// route table instead of after it.
import { screenChunk, type ScreenChunk } from './screenChunk';

export const chunks = {
  register: screenChunk(() => import('../admin/register/Register')),
  settings: screenChunk(() => import('../admin/settings/Settings')),
  dashboard: screenChunk(() => import('../workspace/home/Dashboard')),
  modelConfigs: screenChunk(() => import('../workspace/modelConfigs/ModelConfigs')),
  groupChat: screenChunk(() => import('../groups/chat/GroupChat')),
  groups: screenChunk(() => import('../groups/screen/Groups')),
  quickGroup: screenChunk(() => import('../groups/quick/QuickGroup')),
  routeStats: screenChunk(() => import('../workspace/routeStats/RouteStats')),
  platformInstances: screenChunk(() => import('../workspace/platformInstances/PlatformInstances')),
  users: screenChunk(() => import('../admin/users/Users')),
  files: screenChunk(() => import('../admin/files/Files')),
  rolePermissions: screenChunk(() => import('../admin/roles/RolePermissions')),
} satisfies Record<string, ScreenChunk>;

/** Address patterns (":name" matches one segment) and their screens, as the route table has them. */
export const ROUTE_CHUNKS: ReadonlyArray<readonly [string, ScreenChunk]> = [
  ['/register', chunks.register],
  ['/', chunks.dashboard],
  ['/settings', chunks.settings],
  ['/model-configs', chunks.modelConfigs],
  ['/groups', chunks.groups],
  ['/groups/:groupId/chat', chunks.groupChat],
  ['/groups/:groupId', chunks.groups],
  ['/quick-group', chunks.quickGroup],
  ['/route-stats', chunks.routeStats],
  ['/platform-instances', chunks.platformInstances],
  ['/users', chunks.users],
  ['/files', chunks.files],
  ['/role-permissions', chunks.rolePermissions],
];

const segments = (path: string) => path.split('/').filter(Boolean);

function matches(pattern: string, path: string): boolean {
  const want = segments(pattern);
  const have = segments(path);
  return want.length === have.length && want.every((s, i) => s.startsWith(':') || s === have[i]);
}

/** The screen that `path` shows: none for sign-in, home for an unknown address. */
export function chunkAt(path: string): ScreenChunk | null {
  const found = ROUTE_CHUNKS.find(([pattern]) => matches(pattern, path));
  return found ? found[1] : path === '/login' ? null : chunks.dashboard;
}

/** Starts loading the screen that `path` shows, if any. */
export function preloadScreenAt(path: string): void {
  void chunkAt(path)
    ?.load()
    .catch(() => undefined);
}
