// Files dropped on the desktop window. WebKitGTK gives the page only the file: addresses of a
// drop from the desktop, so the host takes such drops itself, reads the files and sends them here
// with the drop's position; they go to the element under that point as an ordinary drop, where
// the composers and the files screen take them (fileDrop.ts). A drop where nothing takes files
// does nothing.

/** The host's event; the same name is in the host's file_drop.h. */
export const HOST_FILE_DROP_EVENT = 'orvanta-file-drop';

export interface HostDroppedFile {
  name: string;
  type: string;
  /** The content, base64. */
  data: string;
}

export interface HostFileDrop {
  /** Where the drop landed, in the page's CSS pixels. */
  x: number;
  y: number;
  files: HostDroppedFile[];
}

const fileOf = ({ name, type, data }: HostDroppedFile) => {
  const text = atob(data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return new File([bytes], name, { type });
};

/** A DataTransfer holding `files`, or what the drop handlers read of one where none can be built. */
function transferOf(files: File[]): DataTransfer {
  try {
    const transfer = new DataTransfer();
    for (const file of files) transfer.items.add(file);
    if (transfer.files.length === files.length) return transfer;
  } catch {
    // no constructible DataTransfer here
  }
  const types = ['Files'];
  return { types, files, getData: () => '', dropEffect: 'copy' } as unknown as DataTransfer;
}

/** Drops the files on the element at the drop's point; answers whether one took them. */
export function deliverHostDrop(drop: HostFileDrop, doc: Document = document): boolean {
  const files = drop.files.map(fileOf);
  if (files.length === 0) return false;
  const target = doc.elementFromPoint(drop.x, drop.y) ?? doc.body;
  const event = new MouseEvent('drop', {
    bubbles: true,
    cancelable: true,
    composed: true,
    clientX: drop.x,
    clientY: drop.y,
  });
  Object.defineProperty(event, 'dataTransfer', { value: transferOf(files) });
  return !target.dispatchEvent(event);
}

/** Listens for the host's file drops; answers the function that stops it. */
export function installHostDrop(target: Window = window): () => void {
  const listener = (event: Event) => {
    const drop = (event as CustomEvent<HostFileDrop>).detail;
    if (drop && Array.isArray(drop.files)) deliverHostDrop(drop, target.document);
  };
  target.addEventListener(HOST_FILE_DROP_EVENT, listener);
  return () => target.removeEventListener(HOST_FILE_DROP_EVENT, listener);
}
