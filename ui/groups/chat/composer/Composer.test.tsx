// The reply status line under the composer: shown while a message is sent or members think, with a
// small turning ring in the theme's info text colour.
import { describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { ConfigProvider, theme } from 'antd';
import { stubDom } from '../../../testing/testDom';
import { createConversation, type SendPhase } from '../conversation';
import type { ChatMode } from '../../types';
import Composer from './Composer';
import { spinnerImage } from './spinnerImage';

stubDom();

const quiet = { info: () => {}, success: () => {}, warning: () => {}, error: () => {} };

describe('reply status line', () => {
  it.each([
    { mode: 'turn-based', phase: 'sending', thinking: 0, dark: false, text: '📤 正在发送消息...' },
    {
      mode: 'turn-based',
      phase: 'thinking',
      thinking: 2,
      dark: true,
      text: '💭 2 名成员正在思考回复...',
    },
    {
      mode: 'free',
      phase: 'thinking',
      thinking: 1,
      dark: false,
      text: '💭 1 名成员正在思考回复...',
    },
  ] as { mode: ChatMode; phase: SendPhase; thinking: number; dark: boolean; text: string }[])(
    '$mode, $phase (dark: $dark): "$text" behind a turning ring in the theme',
    ({ mode, phase, thinking, dark, text }) => {
      const algorithm = dark ? theme.darkAlgorithm : theme.defaultAlgorithm;
      const token = theme.getDesignToken({ algorithm });
      const conversation = createConversation('g1', quiet);
      render(
        <ConfigProvider theme={{ algorithm }}>
          <Composer conversation={conversation} members={[]} chatMode={mode} focusSignal={0} />
        </ConfigProvider>,
      );
      expect(screen.queryByRole('status')).not.toBeInTheDocument();
      act(() =>
        conversation.store.setState({
          sending: true,
          sendPhase: phase,
          thinkingMembers: new Set(['a', 'b'].slice(0, thinking)),
        }),
      );
      expect(screen.getByRole('status')).toHaveTextContent(text);
      const ring = screen.getByTestId('reply-status-ring') as HTMLImageElement;
      expect(ring.getAttribute('src')).toBe(spinnerImage(token.colorInfoText));
      const svg = decodeURIComponent(ring.getAttribute('src')!.replace('data:image/svg+xml,', ''));
      expect(svg).toContain(`stroke="${token.colorInfoText}"`);
      // The ring turns by the style sheet's animation of this class.
      expect(ring).toHaveClass('composer-busy');
    },
  );
});
