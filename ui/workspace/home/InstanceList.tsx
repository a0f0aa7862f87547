import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { InstanceRecord } from '../../core/useInstanceStore';
import type { InstanceSection } from './home';
import InstanceCard from './InstanceCard';
import { layoutRows, visibleRange, type ListRow } from './instanceRows';

/** Rows drawn beyond each edge of the visible band, so a short scroll shows no gap. */
const OVERSCAN_PX = 400;

interface Props {
  sections: InstanceSection[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  onEdit: (instance: InstanceRecord) => void;
  onRefresh: (id: string) => void;
  onDelete: (instance: InstanceRecord) => void;
}

/**
 * The sections of cards in their own scrolling area. Only the rows near the visible band are
 * drawn, so hundreds of instances cost a keystroke or a status refresh no more than a screenful.
 * A card with work in progress (an open menu or dialog, a running operation) stays drawn while
 * scrolled away, so that its result still has somewhere to show.
 */
const InstanceList = memo(function InstanceList({ sections, selectedId, ...handlers }: Props) {
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const [pinned, setPinned] = useState<ReadonlySet<string>>(() => new Set());

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () =>
      setView((v) =>
        v.top === element.scrollTop && v.height === element.clientHeight
          ? v
          : { top: element.scrollTop, height: element.clientHeight },
      );
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    element.addEventListener('scroll', measure, { passive: true });
    return () => {
      observer.disconnect();
      element.removeEventListener('scroll', measure);
    };
  }, []);

  const pin = useCallback((id: string, active: boolean) => {
    setPinned((current) => {
      if (current.has(id) === active) return current;
      const next = new Set(current);
      if (active) next.add(id);
      else next.delete(id);
      return next;
    });
  }, []);

  const layout = useMemo(() => layoutRows(sections), [sections]);
  // Before the first measurement (and where nothing is laid out) assume a window-high list.
  const viewport = view.height || window.innerHeight || 800;
  const [start, end] = visibleRange(layout, view.top, viewport, OVERSCAN_PX);
  const drawn: ListRow[] = layout.rows.slice(start, end);
  if (pinned.size > 0) {
    layout.rows.forEach((row, index) => {
      const outside = index < start || index >= end;
      if (outside && row.kind === 'card' && pinned.has(row.key)) drawn.push(row);
    });
  }

  return (
    <div ref={scroller} className="instance-list" data-count={layout.cards}>
      <div className="instance-list-canvas" style={{ height: layout.height }}>
        {drawn.map((row) =>
          row.kind === 'title' ? (
            <div
              key={row.key}
              className="section-title"
              role="heading"
              aria-level={3}
              style={{ top: row.top }}
            >
              {`${row.group} (${row.count})`}
            </div>
          ) : (
            <div key={row.key} className="instance-row" style={{ top: row.top }}>
              <InstanceCard
                instance={row.instance}
                selected={row.key === selectedId}
                onPin={pin}
                {...handlers}
              />
            </div>
          ),
        )}
      </div>
    </div>
  );
});

export default InstanceList;
