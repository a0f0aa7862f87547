// Dragging a row of the navigation order list onto another: the dragged entry takes the
// place of the one it is dropped on, and the entries between move up or down by one.
import { useRef, type DragEvent } from 'react';

/** `list` with the entry at `from` moved to `to`; the same list for an index out of range. */
export function moveTo<T>(list: readonly T[], from: number, to: number): T[] {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length)
    return [...list];
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

/** The drag handlers of row `index`; `onMove(from, to)` is called on a drop. */
export function useRowDrag(onMove: (from: number, to: number) => void) {
  const dragging = useRef<number | null>(null);
  return (index: number) => ({
    draggable: true,
    onDragStart: (event: DragEvent) => {
      dragging.current = index;
      event.dataTransfer.effectAllowed = 'move';
      // Some browsers start a drag only when it carries data.
      event.dataTransfer.setData('text/plain', String(index));
    },
    onDragOver: (event: DragEvent) => {
      if (dragging.current === null) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'move';
    },
    onDrop: (event: DragEvent) => {
      event.preventDefault();
      const from = dragging.current;
      dragging.current = null;
      if (from !== null) onMove(from, index);
    },
    onDragEnd: () => {
      dragging.current = null;
    },
  });
}
