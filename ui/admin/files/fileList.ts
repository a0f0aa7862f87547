// Files kept on the platform: size text, the pasted image's request, reading answers and the
// row whose copy buttons show the check mark.
import { useCallback, useEffect, useRef, useState } from 'react';
import { detailOf } from '../../core/errors';

export interface FileRecord {
  id: number | string;
  original_name: string;
  size: number;
  mime_type: string;
  full_url: string;
  local_path: string;
}

const KB = 1024;
const MB = 1024 * 1024;

export function formatSize(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  return `${(bytes / MB).toFixed(1)} MB`;
}

/** The first pasted item that is an image; later ones are ignored. */
export function firstImageItem(
  items: ArrayLike<DataTransferItem> | undefined,
): DataTransferItem | undefined {
  return Array.from(items ?? []).find((item) => item.type.startsWith('image/'));
}

/** The paste body: the name always ends in ".png", the type is the image's own. */
export function pasteBody(dataUrl: string, mimeType: string, now = Date.now()) {
  return { data: dataUrl, filename: `pasted_image_${now}.png`, mime_type: mimeType };
}

/**
 * An upload, paste or delete succeeded when its answer carries `key` (`id`, or `message` for a
 * delete), whatever the status; otherwise the refusal text is the answer's `detail`.
 */
export function outcome(
  answer: unknown,
  key: 'id' | 'message',
  fallback: string,
): { ok: true } | { ok: false; text: string } {
  if (
    answer &&
    typeof answer === 'object' &&
    (answer as Record<string, unknown>)[key] !== undefined
  )
    return { ok: true };
  return { ok: false, text: detailOf(answer) ?? fallback };
}

export const COPIED_MS = 2000;

/** The id of the row showing the copied mark; a copy on another row moves it there. */
export function useCopiedMark() {
  const [copied, setCopied] = useState<FileRecord['id'] | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mark = useCallback((id: FileRecord['id']) => {
    clearTimeout(timer.current);
    setCopied(id);
    timer.current = setTimeout(() => setCopied(null), COPIED_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return { copied, mark };
}

/** Reads a pasted image as a data URL. */
export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}
