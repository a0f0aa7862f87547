import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { stubDom } from '../../testing/testDom';
import ChatHeader, { LIVE_GAVE_UP } from './ChatHeader';

stubDom();
vi.setConfig({ testTimeout: 60_000 });

const group = { name: '研发群', members: [], chatMode: 'free' as const };
const noop = () => {};

function header(connected: boolean, gaveUp: boolean, onRetry = vi.fn()) {
  render(
    <ChatHeader
      group={group}
      connected={connected}
      gaveUp={gaveUp}
      onRetry={onRetry}
      workflowRunning={false}
      onBack={noop}
      onBoard={noop}
      onRefresh={noop}
      onExport={noop}
      onToggleMode={noop}
      onSettings={noop}
    />,
  );
  return onRetry;
}

describe('live indicator', () => {
  it.each([
    ['open', true, false, '实时连接已建立', 0],
    ['retrying', false, false, '实时连接断开', 0],
    ['given up', false, true, LIVE_GAVE_UP, 1],
  ])(
    '%s: says so, and a click retries only once it gave up',
    (_, connected, gaveUp, label, retries) => {
      const onRetry = header(connected, gaveUp);
      const button = screen.getByLabelText(label);
      fireEvent.click(button);
      expect(onRetry).toHaveBeenCalledTimes(retries);
    },
  );
});
