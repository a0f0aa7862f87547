import { describe, expect, it } from 'vitest';
import { acceptsFile, installDropGuard, takeDropped } from './fileDrop';

const COMPOSER_ACCEPT = '.txt,.md,.pdf,.docx,image/*';

describe('which dropped files a chooser would offer', () => {
  it.each([
    { name: 'notes.md', type: '', taken: true },
    { name: 'NOTES.MD', type: 'text/markdown', taken: true },
    { name: 'report.pdf', type: 'application/pdf', taken: true },
    { name: 'photo.heic', type: 'image/heic', taken: true },
    { name: 'md', type: '', taken: false },
    { name: '.md', type: '', taken: false },
    { name: 'notes.md.exe', type: 'application/x-msdownload', taken: false },
    { name: 'song.mp3', type: 'audio/mpeg', taken: false },
    { name: 'archive.zip', type: 'application/zip', taken: false },
  ])('$name ($type): $taken', ({ name, type, taken }) => {
    expect(acceptsFile({ name, type }, COMPOSER_ACCEPT)).toBe(taken);
  });

  it('matches a whole type named in the list, and nothing when the list is empty', () => {
    expect(acceptsFile({ name: 'a', type: 'text/plain' }, ' text/plain , .md')).toBe(true);
    expect(acceptsFile({ name: 'a', type: 'text/plainer' }, 'text/plain')).toBe(false);
    expect(acceptsFile({ name: 'a.md', type: '' }, '')).toBe(false);
  });
});

describe('handing dropped files on', () => {
  it('images as pasted ones, offered files as uploads, the rest refused, one after another in order', async () => {
    const order: string[] = [];
    let busy = false;
    const slow = (kind: string) => async (file: File) => {
      expect(busy).toBe(false);
      busy = true;
      await new Promise((resolve) => setTimeout(resolve, 5));
      order.push(`${kind} ${file.name}`);
      busy = false;
    };
    const files = [
      new File(['a'], 'a.md'),
      new File(['b'], 'b.png', { type: 'image/png' }),
      new File(['c'], 'c.zip', { type: 'application/zip' }),
      new File(['d'], 'd.txt', { type: 'text/plain' }),
    ];
    await takeDropped(files, COMPOSER_ACCEPT, {
      image: slow('image'),
      file: slow('file'),
      refused: (file) => order.push(`refused ${file.name}`),
    });
    expect(order).toEqual(['file a.md', 'image b.png', 'refused c.zip', 'file d.txt']);
  });
});

describe('the window-wide drop guard', () => {
  const fire = (type: 'dragover' | 'drop', types: string[], uris = '') => {
    const event = new Event(type, { bubbles: true, cancelable: true }) as Event & {
      dataTransfer: unknown;
    };
    event.dataTransfer = {
      types,
      files: [],
      dropEffect: 'none',
      getData: (t: string) => (t === 'text/uri-list' ? uris : ''),
    };
    document.body.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it.each([
    { what: 'files dragged over', type: 'dragover', types: ['Files'], uris: '', refused: true },
    { what: 'files dropped', type: 'drop', types: ['Files'], uris: '', refused: true },
    {
      what: "the desktop's file addresses dragged over",
      type: 'dragover',
      types: ['text/uri-list'],
      uris: '',
      refused: true,
    },
    {
      what: "the desktop's file addresses dropped",
      type: 'drop',
      types: ['text/uri-list', 'text/html'],
      uris: '# from a file manager\r\nfile:///home/u/a.md\r\n',
      refused: true,
    },
    {
      what: 'file addresses hidden from the page, dropped',
      type: 'drop',
      types: ['text/uri-list', 'text/html'],
      uris: '',
      refused: true,
    },
    {
      what: 'a web address dropped',
      type: 'drop',
      types: ['text/uri-list'],
      uris: 'https://example.com/\r\n',
      refused: false,
    },
    {
      what: 'text dragged over',
      type: 'dragover',
      types: ['text/plain'],
      uris: '',
      refused: false,
    },
    { what: 'text dropped', type: 'drop', types: ['text/plain'], uris: '', refused: false },
  ] as const)('$what: kept from the webview: $refused', ({ type, types, uris, refused }) => {
    const remove = installDropGuard(window);
    expect(fire(type, [...types], uris)).toBe(refused);
    remove();
    expect(fire(type, [...types], uris)).toBe(false);
  });
});
