// Chart options of the route statistics screen.
import type { RouteChartOption } from './echarts';
import type { RouteStatsDay } from './routeStatsData';

export interface RouteColours {
  gateway: string;
  direct: string;
  border: string;
}

export function ringOption(
  openclaw: number,
  direct: number,
  colours: RouteColours,
): RouteChartOption {
  return {
    tooltip: { trigger: 'item' },
    series: [
      {
        type: 'pie',
        radius: [60, 80],
        padAngle: 5,
        itemStyle: { borderColor: colours.border },
        label: { show: true, formatter: '{c}' },
        data: [
          { name: 'OpenClaw', value: openclaw, itemStyle: { color: colours.gateway } },
          { name: 'Direct', value: direct, itemStyle: { color: colours.direct } },
        ],
      },
    ],
  };
}

export function trendOption(days: RouteStatsDay[], colours: RouteColours): RouteChartOption {
  const line = (name: string, color: string, values: number[]) => ({
    name,
    type: 'line' as const,
    smooth: true,
    data: values,
    lineStyle: { width: 2, color },
    itemStyle: { color },
  });
  return {
    tooltip: { trigger: 'axis' },
    legend: { data: ['OpenClaw', 'Direct'] },
    grid: { left: 40, right: 16, top: 36, bottom: 28 },
    xAxis: { type: 'category', data: days.map((d) => d.date) },
    yAxis: { type: 'value', scale: true, splitLine: { lineStyle: { type: 'dashed' } } },
    series: [
      line(
        'OpenClaw',
        colours.gateway,
        days.map((d) => d.openclaw_count),
      ),
      line(
        'Direct',
        colours.direct,
        days.map((d) => d.direct_count),
      ),
    ],
  };
}
