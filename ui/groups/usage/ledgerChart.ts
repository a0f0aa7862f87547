// The ledger's chart: the cost of each day, chat and workflow as two lines.
import type { RouteChartOption } from '../../workspace';
import type { Ledger } from './usageApi';

export interface LedgerColours {
  chat: string;
  workflow: string;
}

/** Every day either ledger has, in order, with each ledger's cost that day (0 when none). */
export function dailyCosts(chat: Ledger, workflow: Ledger) {
  const days = [...new Set([...chat.by_day, ...workflow.by_day].map((d) => d.day))].sort();
  const costOn = (ledger: Ledger) => {
    const byDay = new Map(ledger.by_day.map((d) => [d.day, d.cost_yuan]));
    return days.map((day) => byDay.get(day) ?? 0);
  };
  return { days, chat: costOn(chat), workflow: costOn(workflow) };
}

export function ledgerOption(
  chat: Ledger,
  workflow: Ledger,
  colours: LedgerColours,
): RouteChartOption {
  const costs = dailyCosts(chat, workflow);
  const line = (name: string, color: string, data: number[]) => ({
    name,
    type: 'line' as const,
    data,
    lineStyle: { width: 2, color },
    itemStyle: { color },
  });
  return {
    tooltip: { trigger: 'axis' },
    legend: { data: ['群聊', '工作流'], top: 0, right: 16 },
    grid: { left: 56, right: 16, top: 40, bottom: 28 },
    xAxis: { type: 'category', data: costs.days },
    yAxis: { type: 'value', name: '元', splitLine: { lineStyle: { type: 'dashed' } } },
    series: [
      line('群聊', colours.chat, costs.chat),
      line('工作流', colours.workflow, costs.workflow),
    ],
  };
}
