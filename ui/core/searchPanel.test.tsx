import { afterEach, expect, it } from 'vitest';
import { act, render } from '@testing-library/react';
import { useSearchHotkey, useSearchPanel } from './searchPanel';
import { useAuthStore } from './useAuthStore';

function Hotkey() {
  useSearchHotkey();
  return null;
}

const user = { id: 1, username: 'u', nickname: '', role: 'user', is_active: true, created_at: '' };

afterEach(() => {
  useSearchPanel.setState({ open: false, groupId: null });
  useAuthStore.setState({ token: null, user: null });
});

it.each([
  ['Ctrl+K, signed in, opens the panel for all groups', { key: 'k', ctrlKey: true }, true, true],
  ['⌘K, signed in, opens it', { key: 'K', metaKey: true }, true, true],
  ['Ctrl+K before sign-in does nothing', { key: 'k', ctrlKey: true }, false, false],
  ['Ctrl+Alt+K is left alone', { key: 'k', ctrlKey: true, altKey: true }, true, false],
])('%s', (_, keys, signedIn, opens) => {
  useAuthStore.setState(signedIn ? { token: 't', user } : { token: null, user: null });
  useSearchPanel.setState({ open: false, groupId: 'g1' });
  render(<Hotkey />);
  const event = new KeyboardEvent('keydown', { ...keys, cancelable: true });
  act(() => void window.dispatchEvent(event));
  expect(useSearchPanel.getState().open).toBe(opens);
  if (opens) expect(useSearchPanel.getState().groupId).toBeNull();
  expect(event.defaultPrevented).toBe(opens);
});
