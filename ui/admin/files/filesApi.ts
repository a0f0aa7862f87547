// The calls of the files screen. Each is a raw call that resolves with the answer's JSON
// (null when it has none); the screen reads success and refusal itself.
import { rawJson } from '../../core/request';

export const filesApi = {
  list: async (): Promise<unknown> => (await rawJson.get('/api/files/')).body,
  upload: async (file: File): Promise<unknown> => {
    const form = new FormData();
    form.append('file', file);
    return (await rawJson.form('/api/files/upload', form)).body;
  },
  paste: async (body: unknown): Promise<unknown> =>
    (await rawJson.post('/api/files/paste', body)).body,
  remove: async (id: string | number): Promise<unknown> =>
    (await rawJson.del(`/api/files/${id}`)).body,
};
