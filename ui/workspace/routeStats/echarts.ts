// The part of echarts the route statistics draw with: pie and line charts, their
// tooltip, legend and grid, on canvas; the rest of the library stays out of the
// bundle. Options are typed against these chart types, so a series of another
// type does not compile until its chart is added here.
import * as echarts from 'echarts/core';
import type { ComposeOption } from 'echarts/core';
import { LineChart, PieChart, type LineSeriesOption, type PieSeriesOption } from 'echarts/charts';
import {
  GridComponent,
  LegendComponent,
  TooltipComponent,
  type GridComponentOption,
  type LegendComponentOption,
  type TooltipComponentOption,
} from 'echarts/components';
import { CanvasRenderer } from 'echarts/renderers';

echarts.use([
  PieChart,
  LineChart,
  GridComponent,
  LegendComponent,
  TooltipComponent,
  CanvasRenderer,
]);

export type RouteChartOption = ComposeOption<
  | PieSeriesOption
  | LineSeriesOption
  | GridComponentOption
  | LegendComponentOption
  | TooltipComponentOption
>;

export const init = echarts.init;
