import { afterEach, describe, expect, it } from 'vitest';
import * as echarts from 'echarts/core';
import type { ECharts } from 'echarts/core';
import { SVGRenderer } from 'echarts/renderers';
import { init } from './echarts';
import { ringOption, trendOption } from './charts';

// The screen draws on canvas, which jsdom lacks; the same charts and components
// are drawn here into an SVG string instead.
echarts.use(SVGRenderer);

const colours = { gateway: '#111111', direct: '#222222', border: '#333333' };
const days = [
  { date: '2026-12-01', openclaw_count: 3, direct_count: 1 },
  { date: '2026-12-02', openclaw_count: 5, direct_count: 2 },
];

let chart: ECharts | null = null;
afterEach(() => chart?.dispose());

function draw(option: ReturnType<typeof ringOption>): string {
  chart = init(null, undefined, { renderer: 'svg', ssr: true, width: 600, height: 300 });
  chart.setOption({ animation: false, ...option });
  return chart.renderToSVGString();
}

describe('route statistics charts with the bundled part of echarts', () => {
  it.each([
    {
      name: 'ring of the two routes',
      option: ringOption(7, 4, colours),
      drawn: ['>7<', '>4<', '#111111', '#222222'],
    },
    {
      name: 'daily trend with legend and axes',
      option: trendOption(days, colours),
      drawn: ['>OpenClaw<', '>Direct<', '>2026-12-01<', '>2026-12-02<', '#111111', '#222222'],
    },
  ])('draws the $name', ({ option, drawn }) => {
    const svg = draw(option);
    for (const text of drawn) expect(svg).toContain(text);
  });
});
