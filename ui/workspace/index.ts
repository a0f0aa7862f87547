// What the workspace offers the other subsystems: the model configurations and their store.
export { useModelConfigStore } from './modelConfigs/useModelConfigStore';
export type { ModelConfig } from './modelConfigs/modelConfig';
export { default as RouteChart } from './routeStats/RouteChart';
export type { RouteChartOption } from './routeStats/echarts';
