// Short notices ("登录成功", "服务器繁忙，请稍后重试"): the message calls a screen makes, and the
// frame's holder that shows them. The frame carries this holder alone; the toolkit's full
// `App` (dialogs and notifications as well) comes later with the routed screens, and from then
// on the frame's messages show in that `App`'s holder, so that all messages stack in one list.
// The holder itself is drawn when the first message is asked for, not with the first screen.
import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import useMessage from 'antd/es/message/useMessage';
import type { MessageInstance, MessageType } from 'antd/es/message/interface';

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

type Call = (api: MessageInstance) => void;

const OPENERS = ['info', 'success', 'error', 'warning', 'loading'] as const;

/**
 * The calls of `api`, which only shows anything once its holder is up: until `isUp()`, each
 * call waits in `waiting` and `wake` asks for the holder, after which the waiting calls run in
 * their order. A call's result closes it and settles when it closes, whether it ran yet or not.
 */
function whenHolderUp(
  api: MessageInstance,
  isUp: () => boolean,
  waiting: Call[],
  wake: () => void,
): MessageInstance {
  const later = (run: (api: MessageInstance) => MessageType): MessageType => {
    if (isUp()) return run(api);
    let shown: MessageType | undefined;
    let closed = false;
    let settle: (value: boolean) => void = () => undefined;
    const settled = new Promise<boolean>((resolve) => (settle = resolve));
    waiting.push((ready) => {
      if (closed) return settle(true);
      shown = run(ready);
      shown.then(settle);
    });
    wake();
    const close = () => {
      closed = true;
      shown?.();
    };
    return Object.assign(close, { then: settled.then.bind(settled) });
  };
  const deferred = {
    open: (args) => later((ready) => ready.open(args)),
    destroy: (key) => {
      if (isUp()) api.destroy(key);
      else waiting.push((ready) => ready.destroy(key));
    },
  } as MessageInstance;
  for (const type of OPENERS) deferred[type] = (...args) => later((ready) => ready[type](...args));
  return deferred;
}

/** Shows the messages asked for below it, in the theme around it. */
export function MessageFrame({ children }: { children: ReactNode }) {
  const [api, holder] = useMessage();
  const [holderWanted, setHolderWanted] = useState(false);
  const holderUp = useRef(false);
  const waiting = useRef<Call[]>([]);
  const own = useMemo(
    () =>
      whenHolderUp(
        api,
        () => holderUp.current,
        waiting.current,
        () => setHolderWanted(true),
      ),
    [api],
  );
  // The holder's handle is set before this runs, so the waiting calls reach a holder.
  useEffect(() => {
    if (!holderWanted) return;
    holderUp.current = true;
    for (const call of waiting.current.splice(0)) call(api);
  }, [holderWanted, api]);
  const [target, setTarget] = useState<MessageInstance | null>(null);
  const message = target ?? own;
  const value = useMemo(() => ({ message, handOver: setTarget }), [message]);
  return (
    <MessageContext.Provider value={value}>
      {holderWanted && holder}
      {children}
    </MessageContext.Provider>
  );
}
