// Roles and permissions on the platform server.
import { request } from '../../core/api';

export interface Permission {
  id: number | string;
  name: string;
  code: string;
}

export type PermissionsByModule = Record<string, Permission[]>;

export interface Role {
  id: number | string;
  name: string;
  display_name: string;
  description?: string | null;
  is_system: boolean;
  is_active: boolean;
  permissions?: Permission[] | null;
}

export interface RoleBody {
  name: string;
  display_name: string;
  description?: string;
  permission_ids: Permission['id'][];
}

export const permissionsApi = {
  listPermissions: () => request<Permission[]>('/api/permissions/permissions'),
  getPermissionsByModule: () =>
    request<PermissionsByModule>('/api/permissions/permissions/by-module'),
  listRoles: () => request<Role[]>('/api/permissions/roles'),
  createRole: (body: RoleBody) =>
    request<unknown>('/api/permissions/roles', { method: 'POST', body }),
  updateRole: (id: Role['id'], body: RoleBody) =>
    request<unknown>(`/api/permissions/roles/${id}`, { method: 'PUT', body }),
  deleteRole: (id: Role['id']) =>
    request<unknown>(`/api/permissions/roles/${id}`, { method: 'DELETE' }),
  getMyPermissions: () => request<unknown>('/api/permissions/my-permissions'),
  setUserRole: (userId: number | string, roleId: Role['id']) =>
    request<unknown>(`/api/permissions/users/${userId}/role`, {
      method: 'POST',
      body: { role_id: roleId },
    }),
};

/** The ticked ids after a module's "select all" is set or cleared; other modules' ticks stay. */
export function withModule(
  ticked: readonly Permission['id'][],
  module: readonly Permission[],
  all: boolean,
): Permission['id'][] {
  const ids = module.map((p) => p.id);
  const rest = ticked.filter((id) => !ids.includes(id));
  return all ? [...rest, ...ids] : rest;
}

/** Whether every permission of the module is ticked (an empty module is not). */
export function moduleFullyTicked(
  ticked: readonly Permission['id'][],
  module: readonly Permission[],
): boolean {
  return module.length > 0 && module.every((p) => ticked.includes(p.id));
}
