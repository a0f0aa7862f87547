import { afterEach, describe, expect, it } from 'vitest';
import { installDropGuard } from './fileDrop';
import { HOST_FILE_DROP_EVENT, installHostDrop, type HostFileDrop } from './hostDrop';

const base64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

/** A page with a composer that takes dropped files and a heading that does not. */
function page() {
  document.body.innerHTML = '<h1>群聊</h1><div id="composer"><textarea></textarea></div>';
  const composer = document.getElementById('composer')!;
  const taken: File[][] = [];
  composer.addEventListener('drop', (event) => {
    const transfer = (event as DragEvent).dataTransfer!;
    if (!Array.from(transfer.types).includes('Files')) return;
    event.preventDefault();
    taken.push(Array.from(transfer.files));
  });
  const at = new Map<string, Element>([
    ['10,10', document.querySelector('h1')!],
    ['50,200', composer.querySelector('textarea')!],
  ]);
  document.elementFromPoint = (x: number, y: number) => at.get(`${x},${y}`) ?? null;
  return taken;
}

const hostDrops = (drop: HostFileDrop) =>
  window.dispatchEvent(new CustomEvent(HOST_FILE_DROP_EVENT, { detail: drop }));

describe("the host's file drops", () => {
  const stops: (() => void)[] = [];
  afterEach(() => stops.splice(0).forEach((stop) => stop()));

  it('reach the element under the drop point as files with their names, types and bytes', async () => {
    const taken = page();
    stops.push(installDropGuard(window), installHostDrop(window));
    hostDrops({
      x: 50,
      y: 200,
      files: [
        { name: '周报.md', type: 'text/markdown', data: base64('# 本周\n完成') },
        { name: 'dot.png', type: 'image/png', data: btoa('\x89PNG\r\n\x1a\n\x00\xff') },
      ],
    });
    expect(taken).toHaveLength(1);
    const [notes, picture] = taken[0];
    expect([notes.name, notes.type, picture.name, picture.type]).toEqual([
      '周报.md',
      'text/markdown',
      'dot.png',
      'image/png',
    ]);
    expect(await notes.text()).toBe('# 本周\n完成');
    expect(Array.from(new Uint8Array(await picture.arrayBuffer()))).toEqual([
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff,
    ]);
  });

  it.each([
    { where: 'on an element that takes no files', x: 10, y: 10 },
    { where: 'outside every element', x: 900, y: 900 },
  ])('do nothing $where', ({ x, y }) => {
    const taken = page();
    const seen: Event[] = [];
    document.addEventListener('drop', (event) => seen.push(event), { once: true });
    stops.push(installDropGuard(window), installHostDrop(window));
    hostDrops({ x, y, files: [{ name: 'a.md', type: 'text/markdown', data: base64('a') }] });
    expect(taken).toEqual([]);
    // The drop still bubbles to the document, where the files screen takes it.
    expect(seen).toHaveLength(1);
  });

  it('are ignored once the listener is stopped', () => {
    const taken = page();
    installHostDrop(window)();
    hostDrops({ x: 50, y: 200, files: [{ name: 'a.md', type: '', data: base64('a') }] });
    expect(taken).toEqual([]);
  });
});
