import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import type { GroupMessageRecord } from '../../types';
import MessageList from './MessageList';

/** A resize observer the test reports sizes through. */
class Sizes {
  static all: Sizes[] = [];
  targets = new Set<Element>();
  constructor(private readonly report: ResizeObserverCallback) {
    Sizes.all.push(this);
  }
  observe(target: Element) {
    this.targets.add(target);
  }
  unobserve(target: Element) {
    this.targets.delete(target);
  }
  disconnect() {
    this.targets.clear();
  }
  /** Reports `height` for the drawn row of message `key`. */
  static resize(key: string, height: number) {
    for (const observer of Sizes.all) {
      const row = [...observer.targets].find((t) => (t as HTMLElement).dataset.rowKey === key);
      if (!row) continue;
      const entry = { target: row, borderBoxSize: [{ blockSize: height, inlineSize: 600 }] };
      observer.report(
        [entry as unknown as ResizeObserverEntry],
        observer as unknown as ResizeObserver,
      );
    }
  }
}

const messages: GroupMessageRecord[] = Array.from({ length: 60 }, (_, i) => ({
  id: `m${i}`,
  senderId: 'a',
  content: `消息 ${i}`,
  timestamp: '2025-01-01T08:00:00Z',
}));

beforeEach(() => {
  Sizes.all = [];
  vi.stubGlobal('ResizeObserver', Sizes);
});
afterEach(() => vi.unstubAllGlobals());

it('keeps a scroll whose event has not arrived when a drawn row changes height', () => {
  const noop = () => {};
  render(
    <MessageList
      messages={messages}
      members={[]}
      onQuote={noop}
      onReact={noop}
      onReachTop={noop}
    />,
  );
  const list = screen.getByTestId('message-list');
  Object.defineProperty(list, 'scrollHeight', { configurable: true, get: () => 60 * 96 });
  Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => 500 });

  // The user reads the middle (rows are 96 pixels until measured), then scrolls up again; that
  // scroll's event is still on its way when a row below grows.
  list.scrollTop = 3_000;
  fireEvent.scroll(list);
  list.scrollTop = 1_000;
  act(() => Sizes.resize('m31', 300));
  expect(list.scrollTop).toBe(1_000);

  // Once the event has come, a row above the view still moves it along with its content.
  fireEvent.scroll(list);
  act(() => Sizes.resize('m5', 196));
  expect(list.scrollTop).toBe(1_100);
});

it('moves to the end when a drawn row grows while the end is read, before the list draws again', () => {
  const noop = () => {};
  render(
    <MessageList
      messages={messages}
      members={[]}
      onQuote={noop}
      onReact={noop}
      onReachTop={noop}
    />,
  );
  const list = screen.getByTestId('message-list');
  let height = 60 * 96;
  Object.defineProperty(list, 'scrollHeight', { configurable: true, get: () => height });
  Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => 500 });
  list.scrollTop = height - 500;
  fireEvent.scroll(list);

  // The last reply grows by 240 pixels. The list is at the end within the report itself: it
  // is not left a frame below the edge until the list draws with the new height.
  height += 240;
  act(() => {
    Sizes.resize('m59', 336);
    expect(list.scrollTop).toBe(height - 500);
  });
  expect(list.scrollTop).toBe(height - 500);

  // Read higher up, a growing row leaves the view where it is.
  list.scrollTop = 2_000;
  fireEvent.scroll(list);
  height += 100;
  act(() => Sizes.resize('m59', 436));
  expect(list.scrollTop).toBe(2_000);
});

it('draws an older page put in front only around the row kept in view', () => {
  const noop = () => {};
  const older = Array.from({ length: 50 }, (_, i) => ({ ...messages[0], id: `o${i}` }));
  const element = (list: GroupMessageRecord[]) => (
    <MessageList messages={list} members={[]} onQuote={noop} onReact={noop} onReachTop={noop} />
  );
  const view = render(element(messages));
  const list = screen.getByTestId('message-list');
  let rows = 60;
  Object.defineProperty(list, 'scrollHeight', { configurable: true, get: () => rows * 96 });
  Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => 600 });
  list.scrollTop = 0;
  fireEvent.scroll(list);

  const watch = new MutationObserver(() => {});
  watch.observe(list, { childList: true, subtree: true });
  rows = 110;
  view.rerender(element([...older, ...messages]));
  const built = watch
    .takeRecords()
    .flatMap((record) => [...record.addedNodes])
    .map((node) => (node as HTMLElement).dataset?.rowKey)
    .filter(Boolean);
  watch.disconnect();

  expect(list.scrollTop).toBe(50 * 96);
  // The rows just above the kept one are drawn; the oldest, far above the view, never are.
  expect(built).toContain('o49');
  expect(built).not.toContain('o0');
  expect(list.querySelector('[data-row-key="m0"]')).not.toBeNull();
});

describe('a jump to a message', () => {
  const noop = () => {};
  const draw = (props: Partial<Parameters<typeof MessageList>[0]> = {}) => {
    const element = (more: Partial<Parameters<typeof MessageList>[0]>) => (
      <MessageList
        messages={messages}
        members={[]}
        onQuote={noop}
        onReact={noop}
        onReachTop={noop}
        {...props}
        {...more}
      />
    );
    const view = render(element({}));
    const list = screen.getByTestId('message-list');
    Object.defineProperty(list, 'scrollHeight', { configurable: true, get: () => 60 * 96 });
    Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => 600 });
    return {
      list,
      redraw: (more: Partial<Parameters<typeof MessageList>[0]>) => view.rerender(element(more)),
    };
  };
  const marked = () =>
    [...document.querySelectorAll<HTMLElement>('[data-focused]')].map((e) => e.dataset.rowKey);

  it('scrolls the message a third down the view, marks it for two seconds, and again on a new jump', () => {
    vi.useFakeTimers();
    try {
      const { list, redraw } = draw();
      redraw({ focus: { id: 'm20', seq: 1 } });
      expect(list.scrollTop).toBe(20 * 96 - 200);
      expect(marked()).toEqual(['m20']);
      // A row above it measured taller keeps it in place.
      act(() => Sizes.resize('m19', 196));
      expect(list.scrollTop).toBe(20 * 96 - 100);

      act(() => vi.advanceTimersByTime(2_000));
      expect(marked()).toEqual([]);

      list.scrollTop = 4_000;
      fireEvent.scroll(list);
      redraw({ focus: { id: 'm20', seq: 2 } });
      expect(list.scrollTop).toBe(20 * 96 - 100);
      expect(marked()).toEqual(['m20']);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['with newer messages to come: asks for them and stays', true, 60 * 96 - 600],
    ['at the latest messages: follows the end', false, 61 * 96 - 600],
  ])('near the end %s', (_, newerToCome, expected) => {
    const onReachBottom = newerToCome ? vi.fn() : undefined;
    const { list, redraw } = draw({ onReachBottom });
    let rows = 60;
    Object.defineProperty(list, 'scrollHeight', { configurable: true, get: () => rows * 96 });
    list.scrollTop = 60 * 96 - 600;
    fireEvent.scroll(list);
    if (onReachBottom) expect(onReachBottom).toHaveBeenCalled();
    rows = 61;
    redraw({ onReachBottom, messages: [...messages, { ...messages[0], id: 'm60' }] });
    expect(list.scrollTop).toBe(expected);
  });
});
