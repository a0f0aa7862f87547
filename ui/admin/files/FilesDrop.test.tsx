// Files dropped on the files screen: uploaded as the file chooser's are.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, screen, waitFor } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { fakeServer } from '../../testing/fakeServer';
import { setToken } from '../../core/request';
import Files from './Files';
import { stubDom } from '../../testing/testDom';
import { dropFiles as drop, droppedSamples as DROPPED } from '../../testing/dropFiles';

stubDom();

describe('dropping files on the files screen', () => {
  let server: ReturnType<typeof fakeServer>;
  beforeEach(() => {
    setToken('tok');
    server = fakeServer({
      'GET /api/files/': { body: { files: [] } },
      'POST /api/files/upload': { body: { id: 9 } },
    });
  });
  afterEach(() => localStorage.clear());

  it('uploads every dropped file as the chooser does, and nothing once the screen is left', async () => {
    const view = renderScreen(<Files />);
    await waitFor(() => expect(server.callsTo('GET', '/api/files/')).toHaveLength(1));
    drop(document.body, DROPPED());
    await waitFor(() => expect(screen.getAllByText('文件上传成功')).toHaveLength(3));
    const uploads = server.callsTo('POST', '/api/files/upload');
    expect(uploads.map((c) => ((c.body as FormData).get('file') as File).name)).toEqual([
      'notes.md',
      'shot.png',
      'bundle.zip',
    ]);
    view.unmount();
    act(() => drop(document.body, DROPPED()));
    expect(server.callsTo('POST', '/api/files/upload')).toHaveLength(3);
  });
});
