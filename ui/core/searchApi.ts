// The search over what the user may read: group messages, instance conversations, sessions,
// deliverables and groups. Shared by the search panel and the chat's find bar.
import { request } from './request';

export type SearchKind = 'group_message' | 'instance_message' | 'session' | 'deliverable' | 'group';

export const SEARCH_KINDS: readonly SearchKind[] = [
  'group_message',
  'instance_message',
  'session',
  'deliverable',
  'group',
];

export const SEARCH_KIND_LABELS: Record<SearchKind, string> = {
  group_message: '群聊消息',
  instance_message: '实例对话',
  session: '会话',
  deliverable: '交付物',
  group: '群组',
};

export type SearchId = string | number;

export interface SearchItem {
  kind: SearchKind;
  /** Milliseconds since the epoch. */
  time: number;
  title: string;
  sender: string | null;
  snippet: string;
  /** [start, length] in UTF-16 code units of `snippet`. */
  matches: [number, number][];
  /** Ids to open the result by; the server sends some as numbers, and null where none. */
  group_id?: SearchId | null;
  message_id?: SearchId | null;
  deliverable_id?: SearchId | null;
  instance_id?: SearchId | null;
  session_id?: SearchId | null;
}

export interface SearchPage {
  items: SearchItem[];
  next_before: string | null;
}

export interface SearchQuery {
  q: string;
  kind?: SearchKind;
  groupId?: string;
  before?: string;
  limit?: number;
}

/** The query string of a search, with only the parts given. */
export function searchPath({ q, kind, groupId, before, limit }: SearchQuery): string {
  const params = new URLSearchParams({ q });
  if (kind) params.append('kind', kind);
  if (groupId) params.append('group_id', groupId);
  if (before) params.append('before', before);
  if (limit) params.append('limit', String(limit));
  return `/api/search?${params.toString()}`;
}

/** One page of results, newest first; an answer of another shape reads as an empty page. */
export async function search(query: SearchQuery): Promise<SearchPage> {
  const answer = await request<Partial<SearchPage> | null>(searchPath(query));
  return {
    items: Array.isArray(answer?.items) ? answer.items : [],
    next_before: typeof answer?.next_before === 'string' ? answer.next_before : null,
  };
}

/** The snippet cut into plain and matched parts, the matches in order and clipped to it. */
export function highlightParts(
  snippet: string,
  matches: readonly (readonly [number, number])[],
): { text: string; matched: boolean }[] {
  const parts: { text: string; matched: boolean }[] = [];
  let at = 0;
  const sorted = [...matches].sort((a, b) => a[0] - b[0]);
  for (const [start, length] of sorted) {
    const from = Math.max(at, Math.min(start, snippet.length));
    const to = Math.min(snippet.length, start + length);
    if (to <= from) continue;
    if (from > at) parts.push({ text: snippet.slice(at, from), matched: false });
    parts.push({ text: snippet.slice(from, to), matched: true });
    at = to;
  }
  if (at < snippet.length) parts.push({ text: snippet.slice(at), matched: false });
  return parts;
}
