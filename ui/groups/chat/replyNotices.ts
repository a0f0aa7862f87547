// A desktop notice for a member's reply that took long: the user has likely turned to
// something else while it streamed.
import { notifyDesktop } from '../../core/desktopNotices';
import { useGroupStore } from '../useGroupStore';

/** A reply that streams for longer than this is announced when it ends. */
export const LONG_REPLY_MS = 10_000;

export function replyNotices(groupId: string, now: () => number = Date.now) {
  const started = new Map<string, { at: number; name: string }>();
  return {
    start(memberId: string, name: string) {
      started.set(memberId, { at: now(), name });
    },
    /** The member's reply has ended; a failed or stopped one is no news. */
    end(memberId: string, finished: boolean) {
      const reply = started.get(memberId);
      started.delete(memberId);
      if (!finished || !reply || now() - reply.at <= LONG_REPLY_MS) return;
      const group = useGroupStore.getState().groups.find((g) => g.id === groupId);
      notifyDesktop({
        title: group?.name || '群聊',
        body: `${reply.name || '成员'} 的回复已完成`,
        route: `/groups/${groupId}/chat`,
      });
    },
  };
}
