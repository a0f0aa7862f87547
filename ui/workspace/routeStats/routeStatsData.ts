// Route statistics: the records the server sends, the periods and the gateway costs.

export interface RouteStatsOverview {
  total_requests: number;
  openclaw_count: number;
  direct_count: number;
  cost_saving_rate: number;
  saved_cost: number;
  total_cost: number;
  avg_response_time_ms: number;
}

export interface RouteStatsDay {
  date: string;
  openclaw_count: number;
  direct_count: number;
}

export interface RouteStatsMember {
  member_name: string;
  member_type: string;
  total_requests: number;
  openclaw_count: number;
  direct_count: number;
  openclaw_ratio: number;
  avg_response_time_ms: number;
}

export interface RouteRecord {
  id: string | number;
  created_at: string;
  member_name: string;
  route_decision: string;
  route_reason: string;
  response_time_ms: number;
  success: boolean;
}

export interface RouteStatsData {
  overview: RouteStatsOverview | null;
  daily: RouteStatsDay[];
  members: RouteStatsMember[];
  recent: RouteRecord[];
}

export const PERIODS = [
  { value: 7, label: '最近 7 天' },
  { value: 30, label: '最近 30 天' },
  { value: 90, label: '最近 90 天' },
];

/** Cost of a request had every request gone through the gateway, in yuan. */
export const GATEWAY_COST_PER_REQUEST = 0.05;

export function allGatewayCost(totalRequests: number): number {
  return totalRequests * GATEWAY_COST_PER_REQUEST;
}

export const MEMBER_TYPES: Record<string, { color: string; label: string }> = {
  executor: { color: 'orange', label: '执行型' },
  advisor: { color: 'green', label: '顾问型' },
  hybrid: { color: 'blue', label: '混合型' },
  // A message of the instance conversation, outside any group.
  instance: { color: 'purple', label: '实例对话' },
};

/** An amount in yuan as every card shows it: rounded once, to two decimals. */
export function yuanText(value: number): string {
  return Number.isFinite(value) ? value.toFixed(2) : '0.00';
}

/** Tag of a member type; an unknown type is shown as it came, in the default colour. */
export function memberTypeTag(type: string): { color?: string; label: string } {
  return Object.hasOwn(MEMBER_TYPES, type) ? MEMBER_TYPES[type] : { label: type };
}

/** Only "openclaw" is the gateway; every other decision, empty included, went direct. */
export function isGatewayRoute(decision: string | null | undefined): boolean {
  return decision === 'openclaw';
}
