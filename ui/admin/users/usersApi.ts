// The calls of the users screen. Each is a raw call: the screen reads the answer and its refusal itself.
import { callRaw, type RawAnswer } from '../../core/request';
import type { UserRecord } from '../../core/types';
import { editBody, invitePath, type AccountForm } from './userRecords';

export const USERS_PATH = '/api/users';
export const INVITATIONS_PATH = '/api/users/invite/list';

export const usersApi = {
  list: (path: typeof USERS_PATH | typeof INVITATIONS_PATH): Promise<RawAnswer> => callRaw(path),
  create: (values: AccountForm): Promise<RawAnswer> => callRaw(USERS_PATH, 'POST', values),
  update: (id: string | number, values: AccountForm, before?: UserRecord): Promise<RawAnswer> =>
    callRaw(`${USERS_PATH}/${id}`, 'PUT', editBody(values, before)),
  remove: (id: string | number): Promise<RawAnswer> => callRaw(`${USERS_PATH}/${id}`, 'DELETE'),
  invite: (role: string, hours?: number | null): Promise<RawAnswer> =>
    callRaw(invitePath(role, hours), 'POST'),
  removeInvitation: (code: string): Promise<RawAnswer> =>
    callRaw(`/api/users/invite/${encodeURIComponent(code)}`, 'DELETE'),
};
