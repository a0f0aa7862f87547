// A reconnecting JSON socket: heartbeat, bounded reconnects after a loss, and none after a
// normal close.

export interface LiveFrame {
  type: string;
  data?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface LiveSocketOptions {
  url?: string;
  reconnectInterval?: number;
  maxReconnectAttempts?: number;
  onOpen?: () => void;
  onClose?: (event: CloseEvent) => void;
  onError?: (event: Event) => void;
  onMessage?: (message: LiveFrame) => void;
  /** Called with every change of the connection state. */
  onConnectedChange?: (connected: boolean) => void;
  /** Called when a lost connection is given up after the last allowed attempt failed. */
  onGiveUp?: () => void;
}

export const RECONNECT_INTERVAL_MS = 3000;
export const MAX_RECONNECT_ATTEMPTS = 10;
export const HEARTBEAT_MS = 30_000;
const NORMAL_CLOSE = 1000;

/** The live channel's address on the platform origin: ws(s)://host/ws with the session token. */
export function liveSocketUrl(baseUrl: string, token: string | null): string {
  const origin = baseUrl.replace(/^https:/, 'wss:').replace(/^http:/, 'ws:');
  return `${origin}/ws${token ? `?token=${token}` : ''}`;
}

export class LiveSocket {
  private socket: WebSocket | null = null;
  private attempts = 0;
  private heartbeat: ReturnType<typeof setInterval> | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  private readonly options: LiveSocketOptions;
  private readonly address: () => string;

  constructor(address: () => string, options: LiveSocketOptions = {}) {
    this.address = address;
    this.options = options;
  }

  connect(): void {
    this.detach();
    let socket: WebSocket;
    try {
      socket = new WebSocket(this.options.url ?? this.address());
    } catch (error) {
      console.error('WebSocket connection failed:', error);
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.attempts = 0;
      this.startHeartbeat();
      this.options.onConnectedChange?.(true);
      this.options.onOpen?.();
    };
    socket.onclose = (event) => {
      this.stopHeartbeat();
      this.options.onConnectedChange?.(false);
      this.options.onClose?.(event);
      const limit = this.options.maxReconnectAttempts ?? MAX_RECONNECT_ATTEMPTS;
      if (event.code === NORMAL_CLOSE || this.closed) return;
      if (this.attempts >= limit) {
        this.options.onGiveUp?.();
        return;
      }
      this.retry = setTimeout(() => {
        this.retry = null;
        this.attempts += 1;
        this.connect();
      }, this.options.reconnectInterval ?? RECONNECT_INTERVAL_MS);
    };
    socket.onerror = (event) => this.options.onError?.(event);
    socket.onmessage = (event) => {
      let message: LiveFrame;
      try {
        message = JSON.parse(String(event.data)) as LiveFrame;
      } catch {
        return;
      }
      if (!message || typeof message !== 'object' || message.type === 'pong') return;
      this.options.onMessage?.(message);
    };
  }

  /** Sends `message` as JSON when the connection is open; drops it otherwise. */
  send(message: object): void {
    if (this.socket?.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify(message));
  }

  /** Starts again with a fresh attempt count, at once. */
  reconnect(): void {
    this.closed = false;
    this.attempts = 0;
    this.connect();
  }

  /** Closes for good (code 1000); nothing is retried. */
  close(): void {
    this.closed = true;
    this.detach(NORMAL_CLOSE, 'Component unmounting');
  }

  /** Cancels timers and silences the current socket, closing it when it is still live. */
  private detach(code?: number, reason?: string): void {
    if (this.retry) clearTimeout(this.retry);
    this.retry = null;
    this.stopHeartbeat();
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    socket.onopen = socket.onclose = socket.onerror = socket.onmessage = null;
    if (socket.readyState === WebSocket.OPEN) this.options.onConnectedChange?.(false);
    if (socket.readyState === WebSocket.OPEN || socket.readyState === WebSocket.CONNECTING) {
      socket.close(code, reason);
    }
  }

  private startHeartbeat(): void {
    this.stopHeartbeat();
    this.heartbeat = setInterval(() => this.send({ type: 'ping' }), HEARTBEAT_MS);
  }

  private stopHeartbeat(): void {
    if (this.heartbeat) clearInterval(this.heartbeat);
    this.heartbeat = null;
  }
}
