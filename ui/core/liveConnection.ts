// The name the platform server gave this page's live connection. Group writes and reactions
// carry it, so that the server leaves this page out of the pushes its own writes cause.

let current: string | null = null;

/** Records the connection's name (null when the connection is gone). */
export function setLiveConnectionId(id: string | null): void {
  current = id;
}

/** The query that names the live connection ("?connection_id=…"), or "" without one. */
export function liveConnectionQuery(): string {
  return current ? `?connection_id=${encodeURIComponent(current)}` : '';
}
