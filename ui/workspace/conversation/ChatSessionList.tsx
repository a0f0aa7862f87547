// The sessions of one instance: new, open, inline rename and delete.
import { useEffect, useRef, useState } from 'react';
import { App, Button, Empty, Input, Popconfirm, Spin, Typography, theme } from 'antd';
import { DeleteOutlined, EditOutlined, MessageOutlined, PlusOutlined } from '@ant-design/icons';
import { useAuthStore } from '../../core/useAuthStore';
import { formatSessionTime } from './routing';
import { sessionsApi, type ChatSession, type SessionId } from './sessionsApi';

export interface ChatSessionListProps {
  instanceId: string;
  activeSession: SessionId | null;
  generation: number;
  onOpen: (id: SessionId) => void;
  onDeleted: (id: SessionId) => void;
  /** Each load's sessions, as shown. */
  onLoaded?: (sessions: ChatSession[]) => void;
}

export default function ChatSessionList({
  instanceId,
  activeSession,
  generation,
  onOpen,
  onDeleted,
  onLoaded,
}: ChatSessionListProps) {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const session = useAuthStore((s) => s.token);
  const [sessions, setSessions] = useState<ChatSession[]>([]);
  const [loading, setLoading] = useState(false);
  const [editing, setEditing] = useState<SessionId | null>(null);
  const [title, setTitle] = useState('');
  // Enter commits and the input's blur follows: one edit sends one request.
  const committing = useRef(false);
  const loaded = useRef(onLoaded);
  loaded.current = onLoaded;

  useEffect(() => {
    if (!instanceId) return;
    let stale = false;
    setLoading(true);
    sessionsApi
      .list(instanceId, session)
      .then((answer) => {
        if (stale || !Array.isArray(answer)) return;
        setSessions(answer as ChatSession[]);
        loaded.current?.(answer as ChatSession[]);
      })
      .catch((error) => console.error('加载会话列表失败:', error))
      .finally(() => {
        if (!stale) setLoading(false);
      });
    return () => {
      stale = true;
    };
  }, [instanceId, session, generation]);

  const create = async () => {
    try {
      const created = await sessionsApi.create(instanceId);
      setSessions((list) => [created, ...list]);
      onOpen(created.id);
      message.success('新对话已创建');
    } catch (error) {
      console.error('创建会话失败:', error);
      message.error('创建对话失败');
    }
  };

  const commitTitle = async (id: SessionId) => {
    if (committing.current) return;
    if (!title.trim()) {
      setEditing(null);
      return;
    }
    committing.current = true;
    try {
      await sessionsApi.rename(id, title);
      setSessions((list) => list.map((s) => (s.id === id ? { ...s, title } : s)));
      setEditing(null);
      message.success('标题已更新');
    } catch (error) {
      console.error('重命名失败:', error);
      message.error('重命名失败');
    } finally {
      committing.current = false;
    }
  };

  const remove = async (id: SessionId) => {
    try {
      await sessionsApi.remove(id);
      setSessions((list) => list.filter((s) => s.id !== id));
      onDeleted(id);
      message.success('对话已删除');
    } catch (error) {
      console.error('删除会话失败:', error);
      message.error('删除对话失败');
    }
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      <Button type="primary" block icon={<PlusOutlined />} onClick={() => void create()}>
        新建对话
      </Button>
      <div style={{ flex: 1, overflowY: 'auto', marginTop: 8 }}>
        {loading ? (
          <div style={{ textAlign: 'center', padding: 24 }}>
            <Spin />
          </div>
        ) : sessions.length === 0 ? (
          <Empty description="暂无对话" />
        ) : (
          sessions.map((s) => {
            const active = s.id === activeSession;
            const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();
            return (
              <div
                key={s.id}
                role="listitem"
                aria-current={active || undefined}
                onClick={() => onOpen(s.id)}
                style={{
                  display: 'flex',
                  gap: 8,
                  padding: '8px 8px 8px 10px',
                  cursor: 'pointer',
                  borderRadius: token.borderRadius,
                  background: active ? token.colorPrimaryBg : undefined,
                  borderLeft: `3px solid ${active ? token.colorPrimary : 'transparent'}`,
                }}
              >
                <MessageOutlined style={{ marginTop: 4, color: token.colorTextSecondary }} />
                <div style={{ flex: 1, minWidth: 0 }}>
                  {editing === s.id ? (
                    <Input
                      size="small"
                      autoFocus
                      aria-label="对话标题"
                      value={title}
                      onClick={stop}
                      onChange={(e) => setTitle(e.target.value)}
                      onPressEnter={() => void commitTitle(s.id)}
                      onBlur={() => void commitTitle(s.id)}
                    />
                  ) : (
                    <Typography.Text
                      ellipsis
                      style={{ display: 'block', fontWeight: active ? 500 : undefined }}
                    >
                      {s.title}
                    </Typography.Text>
                  )}
                  <Typography.Text
                    type="secondary"
                    ellipsis
                    style={{ display: 'block', fontSize: 12 }}
                  >
                    {s.last_message || '暂无消息'}
                  </Typography.Text>
                  <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                    {`${formatSessionTime(s.updated_at)} · ${s.message_count}条消息`}
                  </Typography.Text>
                </div>
                <span onClick={stop} style={{ display: 'flex', alignItems: 'flex-start' }}>
                  <Button
                    size="small"
                    type="text"
                    aria-label="重命名"
                    icon={<EditOutlined />}
                    onClick={() => {
                      setEditing(s.id);
                      setTitle(s.title);
                    }}
                  />
                  <Popconfirm title="确定删除此对话？" onConfirm={() => remove(s.id)}>
                    <Button
                      size="small"
                      type="text"
                      danger
                      aria-label="删除"
                      icon={<DeleteOutlined />}
                    />
                  </Popconfirm>
                </span>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
