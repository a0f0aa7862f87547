/**
 * Layout of the message list as a column of rows whose heights are measured once drawn (and
 * estimated before), so that only the rows near the visible part need to be drawn.
 */
import { firstRowEndingBelow, rowsInBand, type RowColumn } from '../../../core/windowing';

export const ESTIMATED_ROW_HEIGHT = 96;

export interface MessageLayout {
  keys: string[];
  tops: number[];
  heights: number[];
  /** Height of the whole column. */
  total: number;
  index: Map<string, number>;
}

export function layoutMessages(
  keys: readonly string[],
  measured: ReadonlyMap<string, number>,
  estimate = ESTIMATED_ROW_HEIGHT,
): MessageLayout {
  const tops: number[] = [];
  const heights: number[] = [];
  const index = new Map<string, number>();
  let top = 0;
  keys.forEach((key, i) => {
    const height = measured.get(key) ?? estimate;
    tops.push(top);
    heights.push(height);
    index.set(key, i);
    top += height;
  });
  return { keys: [...keys], tops, heights, total: top, index };
}

function column(layout: MessageLayout): RowColumn {
  return {
    count: layout.keys.length,
    top: (i) => layout.tops[i],
    height: (i) => layout.heights[i],
    total: layout.total,
  };
}

/** The rows [start, end) within the visible band widened by `overscan` on each side. */
export function visibleRows(
  layout: MessageLayout,
  scrollTop: number,
  viewport: number,
  overscan: number,
): [number, number] {
  return rowsInBand(column(layout), scrollTop, viewport, overscan);
}

/** The row at the top edge of the view and how far the view starts into it. */
export interface ScrollAnchor {
  key: string;
  offset: number;
}

export function anchorAt(layout: MessageLayout, scrollTop: number): ScrollAnchor | null {
  const at = firstRowEndingBelow(column(layout), scrollTop);
  if (at >= layout.keys.length) return null;
  return { key: layout.keys[at], offset: scrollTop - layout.tops[at] };
}

/** The scroll offset that shows `anchor` where it was, or null when its row is gone. */
export function scrollTopFor(layout: MessageLayout, anchor: ScrollAnchor): number | null {
  const at = layout.index.get(anchor.key);
  return at === undefined ? null : layout.tops[at] + anchor.offset;
}
