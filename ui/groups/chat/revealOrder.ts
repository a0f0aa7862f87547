// Free-mode replies stream in all at once, in whatever order the members answer; they are
// shown in the order the members were asked, each reply a pause of its own after the one
// before it. A member's events wait until its reply is shown, then are applied at once; from
// then on its events are applied as they come, so its bubble grows in place.
import type { ReplyEvent } from './eventStream';
import { text } from './replyRequests';

export interface RevealOrder {
  /** An event from the stream: applied now if its member is shown, else kept for its turn. */
  push: (event: ReplyEvent) => void;
  /**
   * The stream is over. The members that began are shown in turn, at once when `atOnce`;
   * those that never began are passed over. Resolves when nobody is left waiting.
   */
  finish: (atOnce: boolean) => Promise<void>;
}

/**
 * `order` is the members' order, `apply` shows an event, `pause` gives the wait in ms before
 * each reply (the first one counted from now).
 */
export function revealInOrder(
  asked: readonly string[],
  apply: (event: ReplyEvent) => void,
  pause: () => number,
): RevealOrder {
  const order = [...new Set(asked)];
  const waiting = new Map<string, ReplyEvent[]>(order.map((id) => [id, []]));
  let next = 0;
  let readyAt = Date.now() + pause();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let over = false;
  let atOnceLeft = false;
  let settled: () => void = () => undefined;
  const done = new Promise<void>((resolve) => (settled = resolve));

  const begun = (id: string) => waiting.get(id)?.some((e) => e.event === 'member_start') ?? false;

  const advance = () => {
    timer = null;
    while (next < order.length) {
      const id = order[next];
      if (!begun(id)) {
        if (!over) return;
        waiting.delete(id);
        next++;
        continue;
      }
      const wait = readyAt - Date.now();
      if (wait > 0 && !atOnceLeft) {
        timer = setTimeout(advance, wait);
        return;
      }
      const events = waiting.get(id) ?? [];
      waiting.delete(id);
      next++;
      events.forEach(apply);
      readyAt = Date.now() + pause();
    }
    settled();
  };

  return {
    push: (event) => {
      const id = text(event.data.member_id);
      const kept = waiting.get(id);
      if (!kept) return apply(event);
      kept.push(event);
      if (timer === null && id === order[next]) advance();
    },
    finish: (atOnce) => {
      over = true;
      atOnceLeft = atOnceLeft || atOnce;
      if (atOnce && timer !== null) clearTimeout(timer);
      if (atOnce || timer === null) advance();
      return done;
    },
  };
}
