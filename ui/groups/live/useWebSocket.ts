import { useCallback, useEffect, useRef, useState } from 'react';
import { BASE_URL, getToken } from '../../core/request';
import { LiveSocket, liveSocketUrl, type LiveFrame, type LiveSocketOptions } from './liveSocket';

export type WebSocketOptions = Omit<LiveSocketOptions, 'onConnectedChange' | 'onGiveUp'>;

export interface WebSocketHandle {
  connected: boolean;
  /** The connection was lost and every reconnect attempt failed; only `reconnect` tries again. */
  gaveUp: boolean;
  lastMessage: LiveFrame | null;
  send: (message: object) => void;
  reconnect: () => void;
}

/**
 * One live socket for the life of the calling component. The callbacks may change on every
 * render without reconnecting: the socket always calls the latest ones.
 */
export function useWebSocket(options: WebSocketOptions = {}): WebSocketHandle {
  const [connected, setConnected] = useState(false);
  const [gaveUp, setGaveUp] = useState(false);
  const [lastMessage, setLastMessage] = useState<LiveFrame | null>(null);
  const latest = useRef(options);
  const socket = useRef<LiveSocket | null>(null);
  useEffect(() => {
    latest.current = options;
  });

  const { url, reconnectInterval, maxReconnectAttempts } = options;
  useEffect(() => {
    const live = new LiveSocket(() => liveSocketUrl(BASE_URL, getToken()), {
      url,
      reconnectInterval,
      maxReconnectAttempts,
      onConnectedChange: setConnected,
      onGiveUp: () => setGaveUp(true),
      onOpen: () => {
        setGaveUp(false);
        latest.current.onOpen?.();
      },
      onClose: (event) => latest.current.onClose?.(event),
      onError: (event) => latest.current.onError?.(event),
      onMessage: (message) => {
        setLastMessage(message);
        latest.current.onMessage?.(message);
      },
    });
    socket.current = live;
    live.connect();
    return () => {
      live.close();
      socket.current = null;
    };
  }, [url, reconnectInterval, maxReconnectAttempts]);

  const send = useCallback((message: object) => socket.current?.send(message), []);
  const reconnect = useCallback(() => {
    setGaveUp(false);
    socket.current?.reconnect();
  }, []);
  return { connected, gaveUp, lastMessage, send, reconnect };
}
