// A desktop notice for a message from another client that mentions the signed-in user by
// nickname or user name ("@小明").
import { excerpt, notifyDesktop } from '../../core/desktopNotices';
import type { UserRecord } from '../../core/types';
import { useAuthStore } from '../../core/useAuthStore';
import type { GroupMessageRecord } from '../types';
import { useGroupStore } from '../useGroupStore';

/** A character that would continue a mention token, so "@小明白" does not mention "小明". */
const TOKEN_CHAR = /[\u4e00-\u9fa5A-Za-z0-9_-]/;

export function mentionsUser(content: string, user: Pick<UserRecord, 'username' | 'nickname'>) {
  const names = [user.nickname, user.username].filter((n): n is string => Boolean(n));
  return names.some((name) => {
    const mention = `@${name}`;
    for (let at = content.indexOf(mention); at >= 0; at = content.indexOf(mention, at + 1)) {
      if (!TOKEN_CHAR.test(content.charAt(at + mention.length))) return true;
    }
    return false;
  });
}

/** Announces a message that reaches this window from elsewhere and mentions the user. */
export function announceMention(groupId: string, message: GroupMessageRecord): void {
  const user = useAuthStore.getState().user;
  if (!user || typeof message.content !== 'string' || !mentionsUser(message.content, user)) return;
  const group = useGroupStore.getState().groups.find((g) => g.id === groupId);
  // A message this window already holds is its own (or one seen before).
  if (message.id && group?.messages.some((m) => m.id === message.id)) return;
  notifyDesktop({
    title: `${message.senderName || '有人'} 在 ${group?.name || '群聊'} 中提到了你`,
    body: excerpt(message.content),
    route: `/groups/${groupId}/chat`,
  });
}
