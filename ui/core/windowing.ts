// Which rows of a windowed list are near the visible band, for lists laid out as a column of
// rows with known tops and heights.

export interface RowColumn {
  count: number;
  top: (index: number) => number;
  height: (index: number) => number;
  /** Height of the whole column. */
  total: number;
}

/** Index of the first row that ends below `y` (`count` when none does). */
export function firstRowEndingBelow(column: RowColumn, y: number): number {
  let low = 0;
  let high = column.count;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (column.top(mid) + column.height(mid) <= y) low = mid + 1;
    else high = mid;
  }
  return low;
}

/**
 * The rows [start, end) that intersect the band from `scrollTop` to `scrollTop + viewport`,
 * widened by `overscan` pixels on each side. A scroll offset beyond the end of a column that
 * has since become shorter is read as the end of that column.
 */
export function rowsInBand(
  column: RowColumn,
  scrollTop: number,
  viewport: number,
  overscan: number,
): [number, number] {
  const top = Math.max(0, Math.min(scrollTop, column.total - viewport));
  const start = firstRowEndingBelow(column, top - overscan);
  let end = start;
  const bottom = top + viewport + overscan;
  while (end < column.count && column.top(end) < bottom) end += 1;
  return [start, end];
}
