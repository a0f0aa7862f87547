// The call of the route statistics screen: four raw calls with the screen's token, applied together.
import { rawJson } from '../../core/request';
import type {
  RouteRecord,
  RouteStatsData,
  RouteStatsDay,
  RouteStatsMember,
  RouteStatsOverview,
} from './routeStatsData';

/**
 * Sends the four requests together and applies them together: any failed request or
 * unreadable body rejects, so the caller keeps what it shows.
 */
export async function loadRouteStats(token: string, days: number): Promise<RouteStatsData> {
  const paths = [
    `/api/route-stats/overview?days=${days}`,
    `/api/route-stats/daily?days=${days}`,
    `/api/route-stats/members?days=${days}`,
    '/api/route-stats/recent?limit=50',
  ];
  const answers = await Promise.all(paths.map((path) => rawJson.get(path, { bearer: token })));
  const bodies = answers.map((answer) => {
    if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
    if (answer.body === null) throw new Error('响应解析失败');
    return answer.body;
  }) as { data?: unknown }[];
  const list = <T>(body: { data?: unknown }) =>
    Array.isArray(body?.data) ? (body.data as T[]) : [];
  return {
    overview: (bodies[0]?.data as RouteStatsOverview | undefined) ?? null,
    daily: list<RouteStatsDay>(bodies[1]),
    members: list<RouteStatsMember>(bodies[2]),
    recent: list<RouteRecord>(bodies[3]),
  };
}
