import { theme } from 'antd';
import { describe, expect, it } from 'vitest';
import { accentGradient, runningGradient } from './ScreenHeader';

/** Relative luminance of a #rrggbb colour. */
function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((at) => {
    const c = parseInt(hex.slice(at, at + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

const onWhiteText = (hex: string) => 1.05 / (luminance(hex) + 0.05);

describe.each([
  ['light', theme.defaultAlgorithm],
  ['dark', theme.darkAlgorithm],
])("the group screens' gradients in the %s theme", (_name, algorithm) => {
  const token = theme.getDesignToken({ algorithm, token: { colorPrimary: '#1677ff' } });

  it.each([
    ['accent', accentGradient],
    ['running', runningGradient],
  ])('%s: white text keeps a contrast of 4.5 on every stop', (_kind, gradient) => {
    const stops = gradient(token as Parameters<typeof gradient>[0]).match(/#[0-9a-f]{6}/gi) ?? [];
    expect(stops).toHaveLength(2);
    for (const stop of stops) expect(onWhiteText(stop), stop).toBeGreaterThanOrEqual(4.5);
  });
});
