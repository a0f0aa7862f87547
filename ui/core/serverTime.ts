// Times as the platform server sends them, shown the way every screen shows them.

const ZONE_SUFFIX = /(Z|[+-]\d\d:?\d\d)$/i;

/**
 * Shows a server date-time in Beijing time. A value without a zone is UTC. A value that
 * already names its offset is read as it is rather than given a second zone.
 */
export function formatServerTime(value: string | null | undefined): string {
  if (!value) return '-';
  const moment = new Date(ZONE_SUFFIX.test(value) ? value : `${value}Z`);
  if (Number.isNaN(moment.getTime())) return value;
  return moment.toLocaleString('zh-CN', { timeZone: 'Asia/Shanghai', hour12: false });
}
