// The drawer in which the user talks to one instance: its sessions on the left, the open
// conversation and the composer on the right.
import { useEffect, useRef, useState } from 'react';
import { App, Drawer, Space, Spin, Tag, Typography, theme } from 'antd';
import { MessageOutlined, RobotOutlined } from '@ant-design/icons';
import type { InstanceRecord } from '../../core/useInstanceStore';
import type { ModelConfig } from '../modelConfigs/modelConfig';
import ChatSessionList from './ChatSessionList';
import Composer from './Composer';
import ReplyText from '../../core/markdown/ReplyText';
import { sessionsApi, type SessionId } from './sessionsApi';
import UsageLine from '../../core/UsageLine';
import { fromStored, type Conversation, type ConversationMessage } from './useConversation';
import { useMarkedMessage, type OpenAt } from './useMarkedMessage';

const timeOfDay = (at: Date) => at.toLocaleTimeString('zh-CN', { hour12: false });

function Waiting({ name }: { name: string }) {
  const { token } = theme.useToken();
  const [dots, setDots] = useState(1);
  useEffect(() => {
    const timer = setInterval(() => setDots((d) => (d % 3) + 1), 1500);
    return () => clearInterval(timer);
  }, []);
  return (
    <div
      style={{
        alignSelf: 'flex-start',
        background: token.colorFillSecondary,
        color: token.colorTextSecondary,
        borderRadius: token.borderRadiusLG,
        padding: '8px 12px',
      }}
    >
      <div style={{ fontSize: 12 }}>{name}</div>
      <Space>
        <Spin size="small" />
        <span>{`正在思考中${'.'.repeat(dots)}`}</span>
      </Space>
    </div>
  );
}

function Bubble({
  message,
  name,
  marked,
}: {
  message: ConversationMessage;
  name: string;
  marked: boolean;
}) {
  const { token } = theme.useToken();
  const mine = message.role === 'user';
  return (
    <div
      className={mine ? 'bubble-user' : 'bubble-assistant'}
      data-message-id={message.id}
      data-focused={marked || undefined}
      style={{
        outline: marked ? `3px solid ${token.colorWarning}` : undefined,
        alignSelf: mine ? 'flex-end' : 'flex-start',
        maxWidth: '85%',
        background: mine ? token.colorPrimary : token.colorFillSecondary,
        color: mine ? token.colorTextLightSolid : token.colorText,
        borderRadius: token.borderRadiusLG,
        padding: '8px 12px',
      }}
    >
      <div
        style={{ fontSize: 12, opacity: 0.8 }}
      >{`${mine ? '我' : name} ${timeOfDay(message.timestamp)}`}</div>
      {message.images?.map((url, i) => (
        <img
          key={i}
          src={url}
          alt=""
          onClick={() => window.open(url, '_blank')}
          style={{
            maxWidth: 200,
            maxHeight: 150,
            cursor: 'pointer',
            display: 'block',
            marginTop: 4,
          }}
        />
      ))}
      {/* Replies here are always read as Markdown, whatever the chat's "消息显示" says. */}
      <ReplyText text={message.content} markdown={!mine} />
      {!mine && <UsageLine usage={message.usage} />}
    </div>
  );
}

export interface ConversationPanelProps {
  open: boolean;
  instance: InstanceRecord | undefined;
  config: ModelConfig | undefined;
  chat: Conversation;
  /** Opens this session, scrolled to the message, instead of the latest session. */
  openAt?: OpenAt | null;
  onClose: () => void;
}

export default function ConversationPanel({
  open,
  instance,
  config,
  chat,
  openAt = null,
  onClose,
}: ConversationPanelProps) {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const end = useRef<HTMLDivElement>(null);
  const name = instance?.name ?? '';

  const list = useRef<HTMLDivElement>(null);
  const marked = useMarkedMessage(list, chat.messages);
  useEffect(() => {
    if (!marked.pending()) end.current?.scrollIntoView?.({ behavior: 'smooth' });
  }, [chat.messages, marked]);

  const openSession = async (id: SessionId) => {
    chat.setActiveSession(id);
    try {
      const answer = await sessionsApi.open(id);
      chat.setMessages((answer.messages ?? []).map(fromStored));
    } catch (error) {
      console.error('加载会话消息失败:', error);
      message.error('加载会话消息失败');
    }
  };
  const shown = open && Boolean(instance);
  useEffect(() => {
    if (!shown || !openAt) return;
    marked.await(openAt.message ?? null);
    void openSession(openAt.session);
    // The session opens once for each target; openSession is made afresh at every draw.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, openAt]);
  const deleted = (id: SessionId) => {
    if (id !== chat.activeSession) return;
    chat.setActiveSession(null);
    chat.setMessages([]);
  };
  const close = () => {
    chat.setAttachments([]);
    onClose();
  };

  return (
    <Drawer
      open={open && !!instance}
      onClose={close}
      placement="right"
      size="85%"
      title={
        <Space>
          <RobotOutlined />
          <span>{name || '对话'}</span>
          {instance?.status === 'online' ? <Tag color="green">在线</Tag> : <Tag>离线</Tag>}
        </Space>
      }
      styles={{ body: { display: 'flex', gap: 16, padding: 16 } }}
    >
      {instance && (
        <>
          <div style={{ width: 280, flexShrink: 0 }}>
            <ChatSessionList
              instanceId={instance.id}
              activeSession={chat.activeSession}
              generation={chat.generation}
              onOpen={(id) => void openSession(id)}
              onDeleted={deleted}
              onLoaded={(sessions) => {
                const latest = chat.latestToOpen(sessions);
                if (latest !== null) void openSession(latest);
              }}
            />
          </div>
          <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
            {chat.activeSession !== null && (
              <Typography.Text type="secondary" style={{ fontSize: 12, marginBottom: 8 }}>
                当前对话 · 点击左侧列表切换
              </Typography.Text>
            )}
            <div
              ref={list}
              className="conversation-messages"
              style={{
                flex: 1,
                overflowY: 'auto',
                display: 'flex',
                flexDirection: 'column',
                gap: 12,
                padding: 8,
                background: token.colorBgLayout,
                borderRadius: token.borderRadiusLG,
              }}
            >
              {chat.messages.length === 0 ? (
                <div
                  style={{ margin: 'auto', textAlign: 'center', color: token.colorTextSecondary }}
                >
                  <MessageOutlined style={{ fontSize: 48 }} />
                  <div>{`开始与 ${name} 对话`}</div>
                </div>
              ) : (
                chat.messages.map((m, i) => (
                  <Bubble
                    key={m.id ?? `new-${i}`}
                    message={m}
                    name={name}
                    marked={m.id !== undefined && String(m.id) === marked.id}
                  />
                ))
              )}
              {chat.sending && <Waiting name={name} />}
              <div ref={end} />
            </div>
            <Composer chat={chat} config={config} />
          </div>
        </>
      )}
    </Drawer>
  );
}
