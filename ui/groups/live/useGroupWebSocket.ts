import { useEffect, useRef, useState } from 'react';
import { setLiveConnectionId } from '../../core/liveConnection';
import type { LiveFrame } from './liveSocket';
import { useWebSocket } from './useWebSocket';

export type StatusMap = Readonly<Record<string, string>>;

export interface GroupWebSocketHandle {
  connected: boolean;
  /** Every reconnect attempt failed; the channel stays closed until `reconnect`. */
  gaveUp: boolean;
  reconnect: () => void;
  send: (message: object) => void;
  lastMessage: LiveFrame | null;
  memberStatuses: StatusMap;
  instanceStatuses: StatusMap;
}

const text = (value: unknown) => (typeof value === 'string' ? value : undefined);

/**
 * The live channel of one group: joins it on every open and whenever the group changes, and
 * keeps the members' and instances' live statuses. `onMessage` sees each frame once.
 * `onJoined` is called after the join of every open, the first one included: frames sent before
 * a join (while the channel was down, or before it first came up) never arrive, so the caller
 * reads again what it may have missed.
 */
export function useGroupWebSocket(
  groupId: string,
  onMessage?: (message: LiveFrame) => void,
  onJoined?: () => void,
): GroupWebSocketHandle {
  const [memberStatuses, setMemberStatuses] = useState<StatusMap>({});
  const [instanceStatuses, setInstanceStatuses] = useState<StatusMap>({});
  const handler = useRef(onMessage);
  const joinedHandler = useRef(onJoined);
  useEffect(() => {
    handler.current = onMessage;
    joinedHandler.current = onJoined;
  });
  const opens = useRef(0);
  const caughtUp = useRef(0);

  const { connected, gaveUp, send, lastMessage, reconnect } = useWebSocket({
    onOpen: () => {
      opens.current += 1;
    },
    onMessage: (message) => {
      const data = message.data ?? {};
      if (message.type === 'member_status') {
        const id = text(data.member_id);
        const status = text(data.status);
        if (id && status) setMemberStatuses((map) => ({ ...map, [id]: status }));
      } else if (message.type === 'connected') {
        setLiveConnectionId(text(data.connection_id) ?? null);
      } else if (message.type === 'instance_status') {
        const id = text(data.instance_id);
        const status = text(data.status);
        if (id && status) setInstanceStatuses((map) => ({ ...map, [id]: status }));
      }
      handler.current?.(message);
    },
  });

  useEffect(() => {
    if (!connected || !groupId) return;
    send({ type: 'join_group', group_id: groupId });
    if (opens.current > caughtUp.current) {
      caughtUp.current = opens.current;
      joinedHandler.current?.();
    }
  }, [connected, groupId, send]);
  // The name of a connection is dropped when it closes or the channel goes away.
  useEffect(() => {
    if (!connected) return undefined;
    return () => setLiveConnectionId(null);
  }, [connected]);

  return { connected, gaveUp, reconnect, send, lastMessage, memberStatuses, instanceStatuses };
}
