// The results of the panel's query: read once the typing pauses, the next page on request. An
// answer to a query that has since changed is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from './errors';
import { search, type SearchItem, type SearchKind } from './searchApi';

export const SEARCH_DEBOUNCE_MS = 300;
const PAGE = 20;

export interface SearchFilters {
  text: string;
  kind?: SearchKind;
  groupId?: string;
}

export interface SearchResults {
  items: SearchItem[];
  nextBefore: string | null;
  loading: boolean;
  error: string | null;
  /** The query whose results are shown ("" before the first one). */
  shownQuery: string;
}

const none: SearchResults = {
  items: [],
  nextBefore: null,
  loading: false,
  error: null,
  shownQuery: '',
};

export function useSearchResults({ text, kind, groupId }: SearchFilters) {
  const [results, setResults] = useState<SearchResults>(none);
  const asked = useRef(0);
  const q = text.trim();

  const run = useCallback(
    async (before: string | null) => {
      const ticket = ++asked.current;
      setResults((r) => ({ ...r, loading: true, error: null }));
      try {
        const page = await search({ q, kind, groupId, before: before ?? undefined, limit: PAGE });
        if (ticket !== asked.current) return;
        setResults((r) => ({
          items: before ? [...r.items, ...page.items] : page.items,
          nextBefore: page.next_before,
          loading: false,
          error: null,
          shownQuery: q,
        }));
      } catch (error) {
        if (ticket !== asked.current) return;
        setResults((r) => ({ ...r, loading: false, error: errorText(error, '搜索失败') }));
      }
    },
    [q, kind, groupId],
  );

  useEffect(() => {
    if (!q) {
      asked.current++;
      setResults(none);
      return;
    }
    const timer = setTimeout(() => void run(null), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [q, run]);

  const loadMore = useCallback(() => {
    if (results.nextBefore && !results.loading) void run(results.nextBefore);
  }, [results.nextBefore, results.loading, run]);

  return { ...results, loadMore };
}
