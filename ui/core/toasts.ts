// The short notices that a screen's logic outside its components shows (a store, a stream, a
// workflow step): one interface for them, and the hook that gives a component one to hand over.
import { App } from 'antd';
import { useEffect, useMemo, useRef } from 'react';

export interface Toasts {
  info: (text: string) => void;
  success: (text: string) => void;
  warning: (text: string) => void;
  error: (text: string) => void;
}

/**
 * Toasts that stay the same object for the component's whole life, so that what is built once
 * with them (a store, a conversation) need not be rebuilt; each call goes to the toolkit's
 * message holder as it is at the time of the call.
 */
export function useToasts(): Toasts {
  const { message } = App.useApp();
  const current = useRef(message);
  useEffect(() => {
    current.current = message;
  });
  return useMemo(
    () => ({
      info: (text) => void current.current.info(text),
      success: (text) => void current.current.success(text),
      warning: (text) => void current.current.warning(text),
      error: (text) => void current.current.error(text),
    }),
    [],
  );
}
