const ZONE_SUFFIX = /(Z|[+-]\d\d:?\d\d)$/i;

// Made once: building a formatter costs far more than using one, and every drawn bubble asks.
let clock: Intl.DateTimeFormat | null = null;

/** Hours and minutes of a message time; a time without a zone is UTC. */
export function messageTime(timestamp: string): string {
  if (!timestamp) return '';
  const moment = new Date(ZONE_SUFFIX.test(timestamp) ? timestamp : `${timestamp}Z`);
  if (Number.isNaN(moment.getTime())) return '';
  clock ??= new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit' });
  return clock.format(moment);
}

/** A size in bytes as KB with one decimal. */
export const sizeInKb = (bytes: number) => `${(bytes / 1024).toFixed(1)} KB`;
