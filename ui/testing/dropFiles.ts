// Files dropped on an element, as the desktop drops them (a drag over it first).
import { fireEvent } from '@testing-library/react';

export function dropFiles(target: Element | Document, files: File[]) {
  fireEvent.dragOver(target, { dataTransfer: { types: ['Files'], files, dropEffect: 'none' } });
  fireEvent.drop(target, { dataTransfer: { types: ['Files'], files } });
}

/** A text file, an image and a file no upload button offers. */
export const droppedSamples = () => [
  new File(['# notes'], 'notes.md', { type: 'text/markdown' }),
  new File(['png'], 'shot.png', { type: 'image/png' }),
  new File(['zip'], 'bundle.zip', { type: 'application/zip' }),
];
