import { describe, expect, it } from 'vitest';
import type { InstanceRecord } from '../../core/useInstanceStore';
import { sectionsByGroup } from './home';
import { CARD_ROW_HEIGHT, TITLE_ROW_HEIGHT, layoutRows, visibleRange } from './instanceRows';

const instance = (id: number, group: string) => ({ id: String(id), group }) as InstanceRecord;

// Two sections: A holds cards 0..9, B holds cards 10..19.
const layout = layoutRows(
  sectionsByGroup(Array.from({ length: 20 }, (_, i) => instance(i, i < 10 ? 'A' : 'B'))),
);
const sectionB = TITLE_ROW_HEIGHT + 10 * CARD_ROW_HEIGHT;

describe('instance list rows', () => {
  it('places each section title before its cards and counts the cards', () => {
    expect(layout.cards).toBe(20);
    expect(layout.rows).toHaveLength(22);
    expect(layout.height).toBe(2 * TITLE_ROW_HEIGHT + 20 * CARD_ROW_HEIGHT);
    expect(layout.rows[0]).toMatchObject({ kind: 'title', group: 'A', count: 10, top: 0 });
    expect(layout.rows[1]).toMatchObject({
      kind: 'card',
      key: '0',
      top: TITLE_ROW_HEIGHT,
      position: 1,
    });
    expect(layout.rows[11]).toMatchObject({ kind: 'title', group: 'B', top: sectionB });
    expect(layout.rows[12]).toMatchObject({
      kind: 'card',
      key: '10',
      top: sectionB + TITLE_ROW_HEIGHT,
      position: 11,
    });
  });

  it.each([
    // scrollTop, viewport, overscan, first and last key drawn
    ['the top, one card high', 0, CARD_ROW_HEIGHT, 0, 'title:A', '0'],
    [
      'a card that starts exactly at the edge of the band',
      TITLE_ROW_HEIGHT,
      CARD_ROW_HEIGHT,
      0,
      '0',
      '0',
    ],
    ['a band across two sections', sectionB - 10, 100, 0, '9', '10'],
    [
      'overscan on both sides',
      TITLE_ROW_HEIGHT + 5 * CARD_ROW_HEIGHT,
      CARD_ROW_HEIGHT,
      CARD_ROW_HEIGHT,
      '4',
      '6',
    ],
    // A list that shrank below an old scroll offset shows its end, not nothing.
    ['an offset beyond the end', 1_000_000, CARD_ROW_HEIGHT, 0, '19', '19'],
    ['a viewport taller than the list', 0, 100_000, 0, 'title:A', '19'],
  ])('%s', (_name, scrollTop, viewport, overscan, first, last) => {
    const [start, end] = visibleRange(layout, scrollTop, viewport, overscan);
    expect(layout.rows[start].key).toBe(first);
    expect(layout.rows[end - 1].key).toBe(last);
  });

  it('draws nothing for an empty list', () => {
    const empty = layoutRows([]);
    expect(empty.height).toBe(0);
    expect(visibleRange(empty, 0, 800, 400)).toEqual([0, 0]);
  });
});
