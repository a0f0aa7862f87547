import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, waitFor } from '@testing-library/react';
import { useInstanceStore } from '../../core/useInstanceStore';
import FrameTheme from '../../core/theme/FrameTheme';

const echarts = vi.hoisted(() => {
  const chart = { setOption: vi.fn(), resize: vi.fn(), dispose: vi.fn() };
  return { chart, init: vi.fn(() => chart) };
});
vi.mock('./echarts', () => ({ init: echarts.init }));

import RouteChart from './RouteChart';

const initial = useInstanceStore.getState();
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  useInstanceStore.setState(initial, true);
});

function setTheme(theme: string) {
  useInstanceStore.setState({ config: { ...(initial.config ?? {}), theme } as never });
}

describe('route chart', () => {
  it.each([
    { theme: 'light', scheme: undefined },
    { theme: 'dark', scheme: 'dark' },
  ])(
    'is drawn in the $theme scheme and redrawn when the scheme changes',
    async ({ theme, scheme }) => {
      setTheme(theme);
      const option = { series: [] };
      render(
        <FrameTheme>
          <RouteChart option={option} height={200} label="路由分布" />
        </FrameTheme>,
      );
      await waitFor(() => expect(echarts.init).toHaveBeenCalledTimes(1));
      expect(echarts.init).toHaveBeenLastCalledWith(expect.any(HTMLDivElement), scheme);
      expect(echarts.chart.setOption).toHaveBeenCalledWith(
        expect.objectContaining({ backgroundColor: 'transparent', series: [] }),
      );

      act(() => setTheme(theme === 'dark' ? 'light' : 'dark'));
      await waitFor(() => expect(echarts.init).toHaveBeenCalledTimes(2));
      expect(echarts.chart.dispose).toHaveBeenCalledTimes(1);
      expect(echarts.init).toHaveBeenLastCalledWith(
        expect.any(HTMLDivElement),
        scheme ? undefined : 'dark',
      );
    },
  );

  it('follows the window size until it is removed', async () => {
    const { unmount } = render(<RouteChart option={{}} height={250} label="每日趋势" />);
    await waitFor(() => expect(echarts.init).toHaveBeenCalled());
    window.dispatchEvent(new Event('resize'));
    expect(echarts.chart.resize).toHaveBeenCalledTimes(1);
    unmount();
    expect(echarts.chart.dispose).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event('resize'));
    expect(echarts.chart.resize).toHaveBeenCalledTimes(1);
  });
});
