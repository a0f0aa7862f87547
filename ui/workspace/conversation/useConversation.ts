// Conversation state of the home screen: the shown messages, the active session and the
// composer's choices, and sending one message through the platform server.
import { useCallback, useRef, useState } from 'react';
import { App } from 'antd';
import { errorText } from '../../core/errors';
import type { InstanceRecord } from '../../core/useInstanceStore';
import type { ModelConfig } from '../modelConfigs/modelConfig';
import {
  composeUserContent,
  failureNotice,
  GATEWAY_MODEL,
  resolveChatRouting,
  type FileAttachment,
  type PastedImage,
} from './routing';
import { STOPPED_MARK } from '../../core/replyMarks';
import { usageOf, type ReplyUsage } from '../../core/usage';
import {
  chatWithInstance,
  sessionsApi,
  type ChatSessionMessage,
  type SessionId,
} from './sessionsApi';

export interface ConversationMessage {
  id?: SessionId;
  role: 'user' | 'assistant';
  content: string;
  timestamp: Date;
  images?: string[];
  /** What the reply cost, when the platform priced it. */
  usage?: ReplyUsage;
}

/** A stored message; a time without a zone counts as local time, as the date parser reads it. */
export function fromStored(message: ChatSessionMessage): ConversationMessage {
  const shown: ConversationMessage = {
    id: message.id,
    role: message.role,
    content: message.content,
    timestamp: new Date(message.created_at),
  };
  const usage = usageOf(message.usage);
  if (usage) shown.usage = usage;
  return shown;
}

export function useConversation(
  instance: InstanceRecord | undefined,
  config: ModelConfig | undefined,
) {
  const { message } = App.useApp();
  const [messages, setMessages] = useState<ConversationMessage[]>([]);
  const [activeSession, setActiveSession] = useState<SessionId | null>(null);
  const [generation, setGeneration] = useState(0);
  const [input, setInput] = useState('');
  const [sending, setSending] = useState(false);
  const [model, setModel] = useState(GATEWAY_MODEL);
  const [deepThinking, setDeepThinking] = useState(false);
  const [images, setImages] = useState<PastedImage[]>([]);
  const [attachments, setAttachments] = useState<FileAttachment[]>([]);
  const [reading, setReading] = useState(false);
  // The send reads the latest values without waiting for a redraw.
  const latest = useRef({ messages, activeSession, sending });
  latest.current = { messages, activeSession, sending };
  // The reply request in progress; aborting it is the stop.
  const running = useRef<AbortController | null>(null);
  const stop = useCallback(() => running.current?.abort(), []);

  // Set when the panel opens: the list's next load opens its first (latest) session, unless
  // the user has opened or begun one meanwhile.
  const wantsLatest = useRef(false);
  const startFresh = useCallback(() => {
    setMessages([]);
    setActiveSession(null);
    wantsLatest.current = true;
    setGeneration((g) => g + 1);
  }, []);
  /** The session to open for a loaded list, once after the panel opened. */
  const latestToOpen = useCallback((sessions: readonly { id: SessionId }[]): SessionId | null => {
    const wanted =
      wantsLatest.current && latest.current.activeSession === null && !latest.current.sending;
    wantsLatest.current = false;
    return wanted ? (sessions[0]?.id ?? null) : null;
  }, []);

  const send = useCallback(async () => {
    const text = input.trim();
    if ((!text && images.length === 0) || !instance || latest.current.sending) return;
    wantsLatest.current = false;
    const sentImages = images;
    setInput('');
    setImages([]);
    let sessionId = latest.current.activeSession;
    if (sessionId === null) {
      try {
        sessionId = (await sessionsApi.create(instance.id)).id;
      } catch (error) {
        console.error('创建会话失败:', error);
        message.error('创建会话失败');
        return;
      }
      setActiveSession(sessionId);
      setGeneration((g) => g + 1);
    }
    const history = latest.current.messages.map((m) => ({ role: m.role, content: m.content }));
    const userMessage: ConversationMessage = { role: 'user', content: text, timestamp: new Date() };
    if (sentImages.length > 0) userMessage.images = sentImages.map((i) => i.dataUrl);
    setMessages((list) => [...list, userMessage]);
    latest.current.sending = true;
    setSending(true);
    const controller = new AbortController();
    running.current = controller;
    const keep = async (reply: string, usage?: ReplyUsage) => {
      const answer: ConversationMessage = {
        role: 'assistant',
        content: reply,
        timestamp: new Date(),
      };
      if (usage) answer.usage = usage;
      setMessages((list) => [...list, answer]);
      if (sessionId !== null) {
        try {
          await sessionsApi.store(sessionId, 'user', text);
          await sessionsApi.store(sessionId, 'assistant', reply);
        } finally {
          // The list shows the exchange: the row's count, last message and title.
          setGeneration((g) => g + 1);
        }
      }
    };
    try {
      const routing = resolveChatRouting(config, model);
      const content = composeUserContent(text, sentImages, attachments, deepThinking);
      // The platform's relay is the one writer of the instance's message log: it appends
      // every exchange it carries, so nothing is written to the instance record here.
      const turns = [...history, { role: 'user', content }];
      const reply = await chatWithInstance(instance.id, routing, turns, text, controller.signal);
      await keep(reply.text, reply.usage);
    } catch (error) {
      // The reply comes whole or not at all: a stopped one has nothing but its mark.
      if (controller.signal.aborted) return await keep(STOPPED_MARK).catch(() => undefined);
      console.error('发送消息失败:', error);
      setMessages((list) => [
        ...list,
        { role: 'assistant', content: failureNotice(errorText(error)), timestamp: new Date() },
      ]);
    } finally {
      running.current = null;
      latest.current.sending = false;
      setSending(false);
    }
  }, [input, images, instance, attachments, deepThinking, model, config, message]);

  return {
    messages,
    setMessages,
    activeSession,
    setActiveSession,
    generation,
    input,
    setInput,
    sending,
    model,
    setModel,
    deepThinking,
    setDeepThinking,
    images,
    setImages,
    attachments,
    setAttachments,
    reading,
    setReading,
    startFresh,
    latestToOpen,
    send,
    stop,
  };
}

export type Conversation = ReturnType<typeof useConversation>;
