// The calls of the users screen. Each is a raw call: the screen reads the answer and its refusal itself.
import { rawJson, type RawAnswer } from '../../core/request';
import type { UserRecord } from '../../core/types';
import { editBody, invitePath, type AccountForm } from './userRecords';

export const USERS_PATH = '/api/users';
export const INVITATIONS_PATH = '/api/users/invite/list';

export const usersApi = {
  list: (path: typeof USERS_PATH | typeof INVITATIONS_PATH): Promise<RawAnswer> =>
    rawJson.get(path),
  create: (values: AccountForm): Promise<RawAnswer> => rawJson.post(USERS_PATH, values),
  update: (id: string | number, values: AccountForm, before?: UserRecord): Promise<RawAnswer> =>
    rawJson.put(`${USERS_PATH}/${id}`, editBody(values, before)),
  remove: (id: string | number): Promise<RawAnswer> => rawJson.del(`${USERS_PATH}/${id}`),
  invite: (role: string, hours?: number | null): Promise<RawAnswer> =>
    rawJson.post(invitePath(role, hours)),
  removeInvitation: (code: string): Promise<RawAnswer> =>
    rawJson.del(`/api/users/invite/${encodeURIComponent(code)}`),
};
