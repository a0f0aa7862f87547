/**
 * Layout of the sidebar's instance list as rows of fixed height, so that only the rows near
 * the visible part of the list need to be drawn. The heights match InstanceCard.css.
 */
import type { InstanceSection } from './home';
import type { InstanceRecord } from '../../core/useInstanceStore';
import { rowsInBand } from '../../core/windowing';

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

const rowHeight = (row: ListRow) => (row.kind === 'title' ? TITLE_ROW_HEIGHT : CARD_ROW_HEIGHT);

/** The rows [start, end) near the visible band (see `rowsInBand`). */
export function visibleRange(
  layout: RowLayout,
  scrollTop: number,
  viewport: number,
  overscan: number,
): [number, number] {
  const column = {
    count: layout.rows.length,
    top: (i: number) => layout.rows[i].top,
    height: (i: number) => rowHeight(layout.rows[i]),
    total: layout.height,
  };
  return rowsInBand(column, scrollTop, viewport, overscan);
}
