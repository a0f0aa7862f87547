/**
 * Layout of the sidebar's instance list as rows of fixed height, so that only the rows near
 * the visible part of the list need to be drawn. The heights match InstanceCard.css.
 */
import type { InstanceSection } from './home';
import type { InstanceRecord } from '../core/useInstanceStore';

/** A section heading: the group name and its count. */
export const TITLE_ROW_HEIGHT = 30;
/** A card (96 pixels, fixed in its style sheet) and the gap below it. */
export const CARD_ROW_HEIGHT = 104;

export type ListRow =
  | { kind: 'title'; key: string; top: number; group: string; count: number }
  | { kind: 'card'; key: string; top: number; instance: InstanceRecord; position: number };

export interface RowLayout {
  rows: ListRow[];
  /** Height of the whole list. */
  height: number;
  /** Number of cards. */
  cards: number;
}

export function layoutRows(sections: readonly InstanceSection[]): RowLayout {
  const rows: ListRow[] = [];
  let top = 0;
  let cards = 0;
  for (const section of sections) {
    rows.push({
      kind: 'title',
      key: `title:${section.group}`,
      top,
      group: section.group,
      count: section.instances.length,
    });
    top += TITLE_ROW_HEIGHT;
    for (const instance of section.instances) {
      cards += 1;
      rows.push({ kind: 'card', key: instance.id, top, instance, position: cards });
      top += CARD_ROW_HEIGHT;
    }
  }
  return { rows, height: top, cards };
}

/** Index of the first row that ends below `y` (rows.length when none does). */
function firstRowEndingBelow(rows: readonly ListRow[], y: number): number {
  let low = 0;
  let high = rows.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    const row = rows[mid];
    const bottom = row.top + (row.kind === 'title' ? TITLE_ROW_HEIGHT : CARD_ROW_HEIGHT);
    if (bottom <= y) low = mid + 1;
    else high = mid;
  }
  return low;
}

/**
 * The rows [start, end) that intersect the visible band from `scrollTop` to
 * `scrollTop + viewport`, widened by `overscan` pixels on each side. A scroll offset beyond the
 * end of a list that has since become shorter is read as the end of that list.
 */
export function visibleRange(
  layout: RowLayout,
  scrollTop: number,
  viewport: number,
  overscan: number,
): [number, number] {
  const top = Math.max(0, Math.min(scrollTop, layout.height - viewport));
  const start = firstRowEndingBelow(layout.rows, top - overscan);
  let end = start;
  const bottom = top + viewport + overscan;
  while (end < layout.rows.length && layout.rows[end].top < bottom) end += 1;
  return [start, end];
}
