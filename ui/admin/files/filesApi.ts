// The calls of the files screen. Each is a raw call that resolves with the answer's JSON
// (null when it has none); the screen reads success and refusal itself.
import { callRaw, jsonOf, rawFetch } from '../../core/request';

export const filesApi = {
  list: async (): Promise<unknown> => (await callRaw('/api/files/')).body,
  upload: async (file: File): Promise<unknown> => {
    const form = new FormData();
    form.append('file', file);
    return jsonOf(await rawFetch('/api/files/upload', { method: 'POST', body: form }));
  },
  paste: async (body: unknown): Promise<unknown> =>
    (await callRaw('/api/files/paste', 'POST', body)).body,
  remove: async (id: string | number): Promise<unknown> =>
    (await callRaw(`/api/files/${id}`, 'DELETE')).body,
};
