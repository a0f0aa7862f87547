import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { setToken } from '../../core/request';
import { fakeClipboard, stubDom } from '../../testing/testDom';
import { fakeServer } from '../../testing/fakeServer';
import Files from './Files';

stubDom();
vi.setConfig({ testTimeout: 60_000 });

const FILES = [
  {
    id: 1,
    original_name: 'a.txt',
    size: 1023,
    mime_type: 'text/plain',
    full_url: 'https://p/f/1',
    local_path: '/data/f/1',
  },
];

/** Fires a paste on the page holding the given items. */
function paste(items: { type: string; file?: File }[]) {
  const event = new Event('paste', { bubbles: true }) as Event & { clipboardData: unknown };
  event.clipboardData = {
    items: items.map((i) => ({ type: i.type, kind: 'file', getAsFile: () => i.file ?? null })),
  };
  document.dispatchEvent(event);
}

describe('files screen', () => {
  let server: ReturnType<typeof fakeServer>;
  beforeEach(() => {
    setToken('tok');
    server = fakeServer({
      'GET /api/files/': { body: { files: FILES } },
      'POST /api/files/upload': { body: { id: 9 } },
      'POST /api/files/paste': { body: { id: 10 } },
      'DELETE /api/files/1': { status: 200, body: { detail: '文件正在使用' } },
    });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it('sends three chosen files as three uploads with a toast each', async () => {
    const { container } = renderScreen(<Files />);
    await screen.findByText('a.txt');
    const input = container.querySelector('input[type=file]')!;
    const chosen = ['x.txt', 'y.txt', 'z.txt'].map((name) => new File(['hi'], name));
    fireEvent.change(input, { target: { files: chosen } });
    await waitFor(() => expect(screen.getAllByText('文件上传成功')).toHaveLength(3));
    const uploads = server.callsTo('POST', '/api/files/upload');
    expect(uploads.map((c) => ((c.body as FormData).get('file') as File).name)).toEqual([
      'x.txt',
      'y.txt',
      'z.txt',
    ]);
    expect(uploads[0].headers.Authorization).toBe('Bearer tok');
  });

  it('a pasted JPEG goes up as ".png" with its true type; text and a left screen send nothing', async () => {
    const view = renderScreen(<Files />);
    await screen.findByText('1023 B');
    paste([{ type: 'text/plain' }]);
    paste([{ type: 'image/jpeg', file: new File(['jpg'], 'shot.jpg', { type: 'image/jpeg' }) }]);
    expect(await screen.findByText('图片上传成功')).toBeInTheDocument();
    const posts = server.callsTo('POST', '/api/files/paste');
    expect(posts).toHaveLength(1);
    const body = JSON.parse(String(posts[0].body)) as {
      filename: string;
      mime_type: string;
      data: string;
    };
    expect(body.filename).toMatch(/^pasted_image_\d+\.png$/);
    expect(body.mime_type).toBe('image/jpeg');
    expect(body.data.startsWith('data:image/jpeg;base64,')).toBe(true);

    view.unmount();
    paste([{ type: 'image/png', file: new File(['png'], 'p.png', { type: 'image/png' }) }]);
    await new Promise((r) => setTimeout(r, 50));
    expect(server.callsTo('POST', '/api/files/paste')).toHaveLength(1);
  });

  it('a delete answered 2xx with only a detail shows the detail and keeps the file', async () => {
    renderScreen(<Files />);
    await screen.findByText('a.txt');
    fireEvent.click(screen.getByLabelText('删除'));
    expect(await screen.findByText('确定要删除这个文件吗？')).toBeInTheDocument();
    fireEvent.click(screen.getAllByText('删除').at(-1)!);
    expect(await screen.findByText('文件正在使用')).toBeInTheDocument();
    expect(screen.queryByText('文件已删除')).not.toBeInTheDocument();
    expect(screen.getByText('a.txt')).toBeInTheDocument();
  });

  it.each([
    ['an empty 2xx answer', { status: 200 }],
    ['an empty 502 answer', { status: 502 }],
  ])('keeps the list and says so when the list answer is %s', async (_what, reply) => {
    const { container } = renderScreen(<Files />);
    await screen.findByText('a.txt');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    server.routes['GET /api/files/'] = reply;
    fireEvent.change(container.querySelector('input[type=file]')!, {
      target: { files: [new File(['hi'], 'b.txt')] },
    });
    expect(await screen.findByText('加载文件列表失败')).toBeInTheDocument();
    expect(server.callsTo('GET', '/api/files/')).toHaveLength(2);
    expect(screen.getByText('a.txt')).toBeInTheDocument();
  });

  it('shows the address but not the path on the server, and copies both', async () => {
    const clipboard = fakeClipboard();
    renderScreen(<Files />);
    await screen.findByText('a.txt');
    expect(screen.getByText('https://p/f/1')).toBeInTheDocument();
    expect(document.body.textContent).not.toContain('/data/f/1');
    fireEvent.click(screen.getByText('URL'));
    fireEvent.click(screen.getByText('路径'));
    expect(clipboard.mock.calls).toEqual([['https://p/f/1'], ['/data/f/1']]);
    expect((await screen.findAllByText('已复制到剪贴板')).length).toBeGreaterThan(0);
  });
});
