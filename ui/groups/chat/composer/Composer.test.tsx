// The reply status line under the composer: its ring turns while nothing else on the screen
// shows progress, and stands still while streamed replies grow in the list.
import { describe, expect, it } from 'vitest';
import { act, screen } from '@testing-library/react';
import { renderScreen } from '../../../testing/renderScreen';
import { stubDom } from '../../../testing/testDom';
import { createConversation, type SendPhase } from '../conversation';
import type { ChatMode } from '../../types';
import Composer from './Composer';

stubDom();

const quiet = { info: () => {}, success: () => {}, warning: () => {}, error: () => {} };

describe('reply status ring', () => {
  it.each([
    { mode: 'turn-based', phase: 'sending', thinking: 0, turning: true },
    { mode: 'turn-based', phase: 'thinking', thinking: 2, turning: false },
    { mode: 'free', phase: 'sending', thinking: 0, turning: true },
    { mode: 'free', phase: 'thinking', thinking: 2, turning: true },
  ] as { mode: ChatMode; phase: SendPhase; thinking: number; turning: boolean }[])(
    '$mode, $phase: turning $turning',
    ({ mode, phase, thinking, turning }) => {
      const conversation = createConversation('g1', quiet);
      renderScreen(<Composer conversation={conversation} members={[]} chatMode={mode} focusSignal={0} />);
      expect(screen.queryByRole('status')).not.toBeInTheDocument();
      act(() =>
        conversation.store.setState({
          sending: true,
          sendPhase: phase,
          thinkingMembers: new Set(['a', 'b'].slice(0, thinking)),
        }),
      );
      expect(screen.getByRole('status')).toBeInTheDocument();
      expect(screen.getByTestId('reply-status-ring').classList.contains('composer-busy-turning')).toBe(turning);
    },
  );
});
