// One echarts chart. The library is loaded on first use, so only this screen pays for it;
// the chart is drawn in the frame's scheme and follows the window's size.
import { useEffect, useRef } from 'react';
import { theme } from 'antd';
import type { RouteChartOption } from './echarts';
import { useFrameThemeName } from '../../core/theme/FrameTheme';
import { isDarkTheme } from '../../core/theme/themeConfig';

export default function RouteChart({
  option,
  height,
  label,
}: {
  option: RouteChartOption;
  height: number;
  label: string;
}) {
  const box = useRef<HTMLDivElement>(null);
  const dark = isDarkTheme(useFrameThemeName());
  const { token } = theme.useToken();

  useEffect(() => {
    let disposed = false;
    let chart: {
      setOption: (o: RouteChartOption) => void;
      resize: () => void;
      dispose: () => void;
    } | null = null;
    const resize = () => chart?.resize();
    void import('./echarts').then((echarts) => {
      if (disposed || !box.current) return;
      chart = echarts.init(box.current, dark ? 'dark' : undefined);
      chart.setOption({
        backgroundColor: 'transparent',
        textStyle: { color: token.colorText },
        ...option,
      });
      window.addEventListener('resize', resize);
    });
    return () => {
      disposed = true;
      window.removeEventListener('resize', resize);
      chart?.dispose();
    };
  }, [option, dark, token.colorText]);

  return <div ref={box} role="img" aria-label={label} style={{ width: '100%', height }} />;
}
