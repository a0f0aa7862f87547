// Where a search result opens: the address of the screen that shows it in its place.
import type { SearchItem } from '../../core/searchApi';

const part = (id: string | number) => encodeURIComponent(String(id));
const given = (id: string | number | null | undefined): id is string | number =>
  id !== null && id !== undefined && id !== '';

/** The address that shows the result, or null when the result lacks the ids to open it. */
export function targetOf(item: SearchItem): string | null {
  const { group_id: group, message_id: message, instance_id: instance } = item;
  switch (item.kind) {
    case 'group_message':
      return given(group) && given(message)
        ? `/groups/${part(group)}/chat?message=${part(message)}`
        : null;
    case 'group':
      return given(group) ? `/groups/${part(group)}/chat` : null;
    case 'deliverable':
      return given(group) && given(item.deliverable_id)
        ? `/groups/${part(group)}/chat?deliverable=${part(item.deliverable_id)}`
        : null;
    case 'instance_message':
    case 'session': {
      if (!given(instance)) return null;
      const params = new URLSearchParams({ instance: String(instance) });
      if (given(item.session_id)) params.append('session', String(item.session_id));
      if (item.kind === 'instance_message' && given(message))
        params.append('message', String(message));
      return `/?${params.toString()}`;
    }
    default:
      return null;
  }
}
