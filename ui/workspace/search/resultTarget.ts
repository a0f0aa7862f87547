// Where a search result opens: the address of the screen that shows it in its place.
import type { SearchItem } from '../../core/searchApi';

const part = encodeURIComponent;

/** The address that shows the result, or null when the result lacks the ids to open it. */
export function targetOf(item: SearchItem): string | null {
  const { group_id: group, message_id: message, instance_id: instance } = item;
  switch (item.kind) {
    case 'group_message':
      return group && message ? `/groups/${part(group)}/chat?message=${part(message)}` : null;
    case 'group':
      return group ? `/groups/${part(group)}/chat` : null;
    case 'deliverable':
      return group && item.deliverable_id
        ? `/groups/${part(group)}/chat?deliverable=${part(item.deliverable_id)}`
        : null;
    case 'instance_message':
    case 'session': {
      if (!instance) return null;
      const params = new URLSearchParams({ instance });
      if (item.session_id) params.append('session', item.session_id);
      if (item.kind === 'instance_message' && message) params.append('message', message);
      return `/?${params.toString()}`;
    }
    default:
      return null;
  }
}
