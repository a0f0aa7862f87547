// Short notices ("登录成功", "服务器繁忙，请稍后重试"): the message calls a screen makes, and the
// frame's holder that shows them. The frame carries this holder alone; the toolkit's full
// `App` (dialogs and notifications as well) comes later with the routed screens, and from then
// on the frame's messages show in that `App`'s holder, so that all messages stack in one list.
import { createContext, useContext, useMemo, useState, type ReactNode } from 'react';
import useMessage from 'antd/es/message/useMessage';
import type { MessageInstance } from 'antd/es/message/interface';

interface Messages {
  message: MessageInstance;
  /** Shows the frame's messages with `target` from now on; `null` takes them back. */
  handOver: (target: MessageInstance | null) => void;
}

const MessageContext = createContext<Messages | null>(null);

function useMessages(): Messages {
  const messages = useContext(MessageContext);
  if (!messages) throw new Error('messages need a MessageFrame around them');
  return messages;
}

/** The message calls of the frame around the caller. */
export function useMessageApi(): MessageInstance {
  return useMessages().message;
}

/** Hands the frame's messages to another holder (see `Messages.handOver`). */
export function useMessageHandOver(): Messages['handOver'] {
  return useMessages().handOver;
}

/** Shows the messages asked for below it, in the theme around it. */
export function MessageFrame({ children }: { children: ReactNode }) {
  const [own, holder] = useMessage();
  const [target, setTarget] = useState<MessageInstance | null>(null);
  const message = target ?? own;
  const value = useMemo(() => ({ message, handOver: setTarget }), [message]);
  return (
    <MessageContext.Provider value={value}>
      {holder}
      {children}
    </MessageContext.Provider>
  );
}
