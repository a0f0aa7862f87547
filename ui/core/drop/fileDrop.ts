// Files dragged onto the window from the desktop. Without a handler of its own
// a drop would make the webview open the file (a file:// navigation), so the
// window takes every file drag itself; only the places that accept files (the
// composers, the files screen) do something with a drop.
import type { DragEvent as ReactDragEvent } from 'react';

type AnyDragEvent = DragEvent | ReactDragEvent;

const typesOf = (event: AnyDragEvent) => Array.from(event.dataTransfer?.types ?? []);

// WebKitGTK shows a drag of files from the desktop as a "text/uri-list" of file: addresses (its
// data readable only at the drop); other engines say "Files".
const mayCarryFiles = (event: AnyDragEvent) =>
  typesOf(event).some((type) => type === 'Files' || type === 'text/uri-list');

// WebKitGTK hides file: addresses from the page (an empty list): only a list of web addresses
// is a dragged link rather than files.
const carriesFiles = (event: AnyDragEvent) => {
  const types = typesOf(event);
  if (types.includes('Files')) return true;
  if (!types.includes('text/uri-list')) return false;
  const addresses = (event.dataTransfer?.getData('text/uri-list') ?? '')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line && !line.startsWith('#'));
  return addresses.length === 0 || addresses.some((address) => !/^https?:/i.test(address));
};

/**
 * Window-wide: a file dragged over or dropped anywhere does nothing, and never navigates. A
 * dragged web address still goes where the window sends addresses.
 */
export function installDropGuard(target: Window = window): () => void {
  const over = (event: DragEvent) => {
    if (!mayCarryFiles(event)) return;
    // Lets the drop happen, to be refused there (WebKitGTK drops nothing after "none").
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  };
  const drop = (event: DragEvent) => {
    if (carriesFiles(event)) event.preventDefault();
  };
  target.addEventListener('dragover', over);
  target.addEventListener('drop', drop);
  return () => {
    target.removeEventListener('dragover', over);
    target.removeEventListener('drop', drop);
  };
}

/** Drag handlers for an element that takes dropped files: `take` gets them in their order. */
export function fileDropProps(take: (files: File[]) => void) {
  return {
    onDragOver: (event: ReactDragEvent) => {
      if (!mayCarryFiles(event)) return;
      event.preventDefault();
      event.stopPropagation();
      event.dataTransfer.dropEffect = 'copy';
    },
    onDrop: (event: ReactDragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.stopPropagation();
      const files = Array.from(event.dataTransfer.files);
      if (files.length > 0) take(files);
    },
  };
}

/**
 * Whether a file chooser with this `accept` list (".md,image/*,text/plain") offers the file:
 * by extension, by type, or by type family.
 */
export function acceptsFile(file: Pick<File, 'name' | 'type'>, accept: string): boolean {
  const name = file.name.toLowerCase();
  const type = file.type.toLowerCase();
  return accept
    .split(',')
    .map((entry) => entry.trim().toLowerCase())
    .filter(Boolean)
    .some((entry) => {
      if (entry.startsWith('.')) return name.endsWith(entry) && name.length > entry.length;
      if (entry.endsWith('/*')) return type.startsWith(entry.slice(0, -1));
      return type === entry;
    });
}

export interface DroppedFileHandlers {
  /** An image: taken as a pasted one. */
  image: (file: File) => Promise<void>;
  /** A file the upload button's chooser would offer. */
  file: (file: File) => Promise<void>;
  /** Anything else: told, not taken. */
  refused: (file: File) => void;
}

/** Hands dropped files on one at a time, in their order, as the upload button and paste would. */
export async function takeDropped(
  files: File[],
  accept: string,
  handlers: DroppedFileHandlers,
): Promise<void> {
  for (const file of files) {
    if (file.type.startsWith('image/')) await handlers.image(file);
    else if (acceptsFile(file, accept)) await handlers.file(file);
    else handlers.refused(file);
  }
}

export const refusedFileText = (file: File) => `不支持的文件类型: ${file.name}`;
