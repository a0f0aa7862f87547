import { describe, expect, it } from 'vitest';
import { anchorAt, layoutMessages, scrollTopFor, visibleRows } from './messageRows';

const keys = (n: number, from = 0) => Array.from({ length: n }, (_, i) => `m${from + i}`);

describe('message list rows', () => {
  it('uses measured heights and the estimate for rows not yet drawn', () => {
    const layout = layoutMessages(['a', 'b', 'c'], new Map([['b', 300]]), 100);
    expect(layout.tops).toEqual([0, 100, 400]);
    expect(layout.total).toBe(500);
  });

  it.each([
    // scrollTop, viewport, overscan, first and last drawn
    ['the top', 0, 250, 0, 'm0', 'm2'],
    ['the end of a long list', 99_900, 100, 0, 'm999', 'm999'],
    ['overscan on both sides', 5_000, 100, 200, 'm48', 'm52'],
    ['an offset beyond the end', 1e9, 250, 0, 'm997', 'm999'],
  ])('draws %s', (_n, scrollTop, viewport, overscan, first, last) => {
    const layout = layoutMessages(keys(1000), new Map(), 100);
    const [start, end] = visibleRows(layout, scrollTop, viewport, overscan);
    expect([layout.keys[start], layout.keys[end - 1]]).toEqual([first, last]);
  });

  it('keeps the row at the top edge in place when an older page is put in front', () => {
    const before = layoutMessages(keys(50, 100), new Map([['m100', 40]]), 100);
    const anchor = anchorAt(before, 1_000)!;
    // 50 older rows arrive, some already measured.
    const measured = new Map([
      ['m100', 40],
      ['m0', 250],
    ]);
    const after = layoutMessages([...keys(50), ...keys(50, 100)], measured, 100);
    const top = scrollTopFor(after, anchor)!;
    expect(anchorAt(after, top)).toEqual(anchor);
    expect(top - 1_000).toBe(250 + 49 * 100);
  });

  it('has no anchor in an empty list and none for a row that is gone', () => {
    const empty = layoutMessages([], new Map());
    expect(anchorAt(empty, 0)).toBeNull();
    expect(visibleRows(empty, 0, 800, 400)).toEqual([0, 0]);
    expect(scrollTopFor(empty, { key: 'x', offset: 0 })).toBeNull();
  });
});
