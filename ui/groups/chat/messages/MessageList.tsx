import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { theme } from 'antd';
import type { GroupMemberRecord, GroupMessageRecord } from '../../types';
import MessageBubble, { type QuoteTarget } from './MessageBubble';
import {
  anchorAt,
  layoutMessages,
  scrollTopFor,
  visibleRows,
  type ScrollAnchor,
} from './messageRows';

/** Pixels drawn beyond each edge of the visible band. */
const OVERSCAN_PX = 600;
/** Closer than this to the top asks for an older page. */
const TOP_LOAD_PX = 50;
/** Closer than this to the end counts as reading the end, which the list then follows. */
const FOLLOW_PX = 80;
/** How long a message jumped to stays marked. */
export const FOCUS_MARK_MS = 2000;

/** The drawn height of each observed row, by its key. */
function rowHeights(entries: readonly ResizeObserverEntry[]): [string, number][] {
  const sizes: [string, number][] = [];
  for (const entry of entries) {
    const element = entry.target as HTMLElement;
    const key = element.dataset.rowKey;
    const box = entry.borderBoxSize?.[0];
    const height = box ? Math.round(box.blockSize) : element.offsetHeight;
    if (key && height) sizes.push([key, height]);
  }
  return sizes;
}

interface Props {
  messages: readonly GroupMessageRecord[];
  members: readonly GroupMemberRecord[];
  onQuote: (target: QuoteTarget) => void;
  onReact: (messageId: string, key: string) => void;
  onRetry?: (messageId: string) => void;
  onReachTop: () => void;
  /**
   * Set while newer messages exist beyond the end: asked for them near the end, the list then
   * does not follow the end.
   */
  onReachBottom?: () => void;
  /** A message to scroll to and mark for a moment; a new `seq` scrolls to it again. */
  focus?: { id: string; seq: number } | null;
}

/**
 * The conversation in its own scrolling area. Only the messages near the visible band are
 * drawn; heights are measured as rows are drawn. When older messages are put in front, the
 * message at the top edge stays where it was; while the user reads the end, the list follows
 * the end as messages arrive and replies grow, and stops following once the user scrolls up.
 */
const MessageList = memo(function MessageList({
  messages,
  members,
  onQuote,
  onReact,
  onRetry,
  onReachTop,
  onReachBottom,
  focus,
}: Props) {
  const { token } = theme.useToken();
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const [measured, setMeasured] = useState<ReadonlyMap<string, number>>(() => new Map());
  const following = useRef(true);
  const anchor = useRef<ScrollAnchor | null>(null);
  /** The scroll offset at which `anchor` was taken. */
  const anchoredAt = useRef(0);
  /** The offset this list last scrolled to itself; its scroll event is not the user's. */
  const placed = useRef<number | null>(null);
  const reachTop = useRef(onReachTop);
  const reachBottom = useRef(onReachBottom);
  useLayoutEffect(() => {
    reachTop.current = onReachTop;
    reachBottom.current = onReachBottom;
  });

  const keys = useMemo(() => messages.map((m) => m.id), [messages]);
  // The user's own new message brings the end back into view, wherever they were reading.
  const lastKey = keys[keys.length - 1];
  const lastIsOwn = messages[messages.length - 1]?.senderId === 'user';
  useLayoutEffect(() => {
    if (lastIsOwn) following.current = true;
  }, [lastKey, lastIsOwn]);
  const layout = useMemo(() => layoutMessages(keys, measured), [keys, measured]);
  const layoutRef = useRef(layout);
  const byId = useMemo(() => new Map(messages.map((m) => [m.id, m])), [messages]);

  // Rows report their drawn height; a changed height moves the rows below it. The heights are
  // read here, where the layout is fresh: read later, while the list renders, each read would
  // lay the page out again.
  const observer = useMemo(
    () =>
      typeof ResizeObserver === 'function'
        ? new ResizeObserver((entries) => {
            const sizes = rowHeights(entries);
            if (sizes.length === 0) return;
            // The page is laid out now: while the list follows the end, it moves there in
            // this same frame, before the grown row is painted below the edge.
            const element = scroller.current;
            if (following.current && element) {
              const target = Math.max(0, element.scrollHeight - element.clientHeight);
              if (Math.abs(element.scrollTop - target) >= 1) {
                element.scrollTop = target;
                placed.current = element.scrollTop;
                anchoredAt.current = element.scrollTop;
              }
            }
            setMeasured((current) => {
              let next: Map<string, number> | null = null;
              for (const [key, height] of sizes) {
                if (current.get(key) === height) continue;
                next ??= new Map(current);
                next.set(key, height);
              }
              return next ?? current;
            });
          })
        : null,
    [],
  );
  useLayoutEffect(() => () => observer?.disconnect(), [observer]);
  const observe = useCallback(
    (element: HTMLDivElement) => {
      observer?.observe(element);
      return () => observer?.unobserve(element);
    },
    [observer],
  );

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const onScroll = () => {
      const { scrollTop, clientHeight, scrollHeight } = element;
      const own = placed.current !== null && Math.abs(placed.current - scrollTop) < 2;
      placed.current = null;
      const toEnd = scrollHeight - scrollTop - clientHeight;
      if (!own) following.current = !reachBottom.current && toEnd < FOLLOW_PX;
      anchor.current = anchorAt(layoutRef.current, scrollTop);
      anchoredAt.current = scrollTop;
      setView((v) =>
        v.top === scrollTop && v.height === clientHeight
          ? v
          : { top: scrollTop, height: clientHeight },
      );
      if (scrollTop < TOP_LOAD_PX) reachTop.current();
      if (toEnd < TOP_LOAD_PX) reachBottom.current?.();
    };
    const onResize = () => setView((v) => ({ ...v, height: element.clientHeight }));
    onResize();
    const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(onResize) : null;
    resize?.observe(element);
    element.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      resize?.disconnect();
      element.removeEventListener('scroll', onScroll);
    };
  }, []);

  // After every change of the layout: follow the end, or keep the top row where it was.
  useLayoutEffect(() => {
    const previous = layoutRef.current;
    layoutRef.current = layout;
    const element = scroller.current;
    if (!element) return;
    // The view moved since the anchor was taken and its scroll event has not come yet: the
    // user's latest position wins, anchored on the rows it showed.
    if (!following.current && Math.abs(element.scrollTop - anchoredAt.current) >= 1) {
      anchor.current = anchorAt(previous, element.scrollTop);
      anchoredAt.current = element.scrollTop;
    }
    let target: number | null = null;
    if (following.current) target = Math.max(0, element.scrollHeight - element.clientHeight);
    else if (anchor.current) target = scrollTopFor(layout, anchor.current);
    if (target !== null && Math.abs(element.scrollTop - target) >= 1) {
      element.scrollTop = target;
      placed.current = element.scrollTop;
      anchoredAt.current = element.scrollTop;
      setView((v) => ({ ...v, top: element.scrollTop }));
    }
  }, [layout]);

  // A jump: the message is anchored a third down the view, so the rows measured around it as
  // they are drawn keep it in place, and it is marked for a moment.
  // A message not in the list yet is scrolled to once it is.
  const [marked, setMarked] = useState<string | null>(null);
  const focused = useRef(0);
  useLayoutEffect(() => {
    const element = scroller.current;
    const at = focus ? layout.index.get(focus.id) : undefined;
    if (!focus || focus.seq === focused.current || !element || at === undefined) return;
    focused.current = focus.seq;
    following.current = false;
    anchor.current = { key: focus.id, offset: -Math.round(element.clientHeight / 3) };
    element.scrollTop = Math.max(0, layout.tops[at] + anchor.current.offset);
    placed.current = element.scrollTop;
    anchoredAt.current = element.scrollTop;
    setView((v) => ({ ...v, top: element.scrollTop }));
    setMarked(focus.id);
  }, [focus, layout]);
  useEffect(() => {
    if (!marked) return;
    const timer = setTimeout(() => setMarked(null), FOCUS_MARK_MS);
    return () => clearTimeout(timer);
  }, [marked, focus]);

  const viewport = view.height || window.innerHeight || 800;
  // Drawn where the view is about to be: after older messages are put in front or rows above
  // change height, the effect above moves the view to the anchor before the frame is painted.
  // Drawing the band at the old offset first would build the rows there and take them away.
  const anchored =
    !following.current && anchor.current ? scrollTopFor(layout, anchor.current) : null;
  const top =
    anchored === null ? view.top : Math.max(0, Math.min(anchored, layout.total - viewport));
  const [start, end] = visibleRows(layout, top, viewport, OVERSCAN_PX);
  const padTop = start < layout.keys.length ? layout.tops[start] : 0;
  const padBottom = end > 0 ? layout.total - (layout.tops[end - 1] + layout.heights[end - 1]) : 0;

  return (
    <div
      ref={scroller}
      data-testid="message-list"
      data-count={messages.length}
      style={{ height: '100%', overflowY: 'auto', overflowAnchor: 'none', padding: '16px 16px 0' }}
    >
      <div style={{ paddingTop: padTop, paddingBottom: padBottom }}>
        {messages.slice(start, end).map((message) => {
          const target = message.replyTo ? byId.get(message.replyTo) : undefined;
          return (
            <div
              key={message.id}
              ref={observe}
              data-row-key={message.id}
              data-focused={marked === message.id || undefined}
              style={
                marked === message.id
                  ? { background: token.colorWarningBg, borderRadius: token.borderRadiusLG }
                  : undefined
              }
            >
              <MessageBubble
                message={message}
                members={members}
                replyToName={target ? (target.senderName ?? '') : undefined}
                onQuote={onQuote}
                onReact={onReact}
                onRetry={onRetry}
              />
            </div>
          );
        })}
      </div>
      <div data-testid="message-end" />
    </div>
  );
});

export default MessageList;
