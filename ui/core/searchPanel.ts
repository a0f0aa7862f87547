// Whether the search panel is open, and the group it starts filtered to. Any screen opens it;
// the route table shows it, and Ctrl+K opens it anywhere once signed in.
import { useEffect } from 'react';
import { create } from 'zustand';
import { useAuthStore } from './useAuthStore';

interface SearchPanelState {
  open: boolean;
  /** The group the panel starts filtered to, or null for all groups. */
  groupId: string | null;
  show: (groupId?: string | null) => void;
  hide: () => void;
}

export const useSearchPanel = create<SearchPanelState>()((set) => ({
  open: false,
  groupId: null,
  show: (groupId = null) => set({ open: true, groupId }),
  hide: () => set({ open: false }),
}));

/** Ctrl+K (⌘K on a Mac keyboard) opens the panel while a user is signed in. */
export function useSearchHotkey() {
  const signedIn = useAuthStore((s) => Boolean(s.token && s.user));
  useEffect(() => {
    if (!signedIn) return;
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      if (event.key.toLowerCase() !== 'k') return;
      event.preventDefault();
      useSearchPanel.getState().show();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [signedIn]);
}
