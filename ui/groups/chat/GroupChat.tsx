import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLocation, useNavigate, useParams } from 'react-router-dom';
import { App, Button, Empty, Spin, Typography, theme } from 'antd';
import { PlayCircleOutlined, RocketOutlined, TeamOutlined } from '@ant-design/icons';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import { useShallow } from 'zustand/react/shallow';
import { groupsApi } from '../../core/api';
import { useToasts } from '../../core/toasts';
import { accentGradient } from '../ScreenHeader';
import { useGroupStore } from '../useGroupStore';
import { useGroupWebSocket } from '../live/useGroupWebSocket';
import type { LiveFrame } from '../live/liveSocket';
import type { GroupMemberRecord } from '../types';
import ChatHeader from './ChatHeader';
import Composer from './composer/Composer';
import { quoteExcerpt } from './compose';
import { createConversation, type ConversationState, type Notifier } from './conversation';
import GroupSettingsDialog from './GroupSettingsDialog';
import HistoryHint from './HistoryHint';
import { groupDetails, groupMessages } from './groupDetails';
import { applyLiveEvent } from './liveMessages';
import MemberPanel from './MemberPanel';
import MessageList from './messages/MessageList';
import type { QuoteTarget } from './messages/MessageBubble';
import { startWorkflow } from './workflow';
import ProjectBoard from '../board/ProjectBoard';
import {
  forgetWorkflowStatus,
  reloadWorkflowStatus,
  useWorkflowStatus,
} from '../board/workflowStatus';
import ScreenTitle from '../../core/ScreenTitle';
import UsageTag from '../usage/UsageTag';
import { useUsageRefresh } from '../usage/useUsageRefresh';
import { useSearchPanel } from '../../core/searchPanel';
import DeliverableViewer from '../board/DeliverableViewer';
import FindBar from './find/FindBar';
import { useFindHotkey } from './find/useFindHotkey';
import type { MessageWindow } from './jump/messageWindow';
import { useDeliverableParam } from './jump/useDeliverableParam';
import { useMessageJump } from './jump/useMessageJump';

/** The screen of one group: header, conversation, composer and members. */
export default function GroupChat() {
  const { groupId = '' } = useParams();
  const navigate = useNavigate();
  const { message, modal } = App.useApp();
  const { token } = theme.useToken();
  const loadGroups = useGroupStore((s) => s.loadGroups);
  // Growing replies change only the messages, which the list reads for itself.
  const group = useGroupStore(useShallow((s) => groupDetails(s.groups, groupId)));
  const [loaded, setLoaded] = useState(false);
  const workflow = useWorkflowStatus(groupId);
  // The quick builder may send the user here to start the project with the task they typed.
  const location = useLocation();
  const [startOffer, setStartOffer] = useState<{ text: string } | null>(() => {
    const task = (location.state as { startProject?: unknown } | null)?.startProject;
    return typeof task === 'string' ? { text: task } : null;
  });
  const [boardOpen, setBoardOpen] = useState(startOffer !== null);
  // Counts the run's changes heard on the live channel; the open board reads it again on each.
  const [workflowHeard, setWorkflowHeard] = useState(0);
  // Counts the joins of the live channel; what was written before each is read once it is in.
  const [joins, setJoins] = useState(0);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [focusSignal, setFocusSignal] = useState(0);

  const toasts = useToasts();
  const dialogs = useRef(modal);
  useEffect(() => {
    dialogs.current = modal;
  });
  const conversation = useMemo(() => {
    const notify: Notifier = {
      ...toasts,
      confirm: (question) =>
        new Promise((resolve) => {
          dialogs.current.confirm({
            title: question,
            okText: '仍要发送',
            cancelText: '取消',
            onOk: () => resolve(true),
            onCancel: () => resolve(false),
          });
        }),
    };
    return createConversation(groupId, notify);
  }, [groupId, toasts]);

  const reloadStatus = useCallback(() => {
    void reloadWorkflowStatus(groupId);
  }, [groupId]);
  useEffect(() => () => forgetWorkflowStatus(groupId), [groupId]);

  useEffect(() => {
    let live = true;
    setLoaded(false);
    void loadGroups().then(() => {
      if (live) setLoaded(true);
    });
    reloadStatus();
    return () => {
      live = false;
    };
  }, [loadGroups, reloadStatus]);

  const found = Boolean(group);
  useEffect(() => {
    if (loaded && found) void conversation.loadHistory(false);
  }, [loaded, found, conversation]);

  const showError = toasts.error;
  const jump = useMessageJump(groupId, conversation.store, loaded && found, showError);
  const [viewing, closeViewing] = useDeliverableParam(groupId, loaded && found, showError);
  const [findOpen, setFindOpen] = useState(false);
  useFindHotkey(useCallback(() => setFindOpen(true), []));
  const jumpTo = useCallback((id: string) => void jump.jumpTo(id), [jump]);

  const onLiveEvent = useCallback(
    (event: LiveFrame) => {
      if (event.type === 'workflow_update') {
        setWorkflowHeard((n) => n + 1);
        reloadStatus();
        return;
      }
      applyLiveEvent(groupId, event, conversation);
    },
    [groupId, conversation, reloadStatus],
  );
  useUsageRefresh(groupId, conversation.store, workflowHeard);
  const onJoined = useCallback(() => setJoins((n) => n + 1), []);
  const { connected, gaveUp, reconnect, memberStatuses } = useGroupWebSocket(
    groupId,
    onLiveEvent,
    onJoined,
  );
  // Frames sent before a join never arrive: once the channel is in and the group is loaded, the
  // latest messages and the run are read again (after the first join as after every reopen).
  useEffect(() => {
    if (!loaded || !found || joins === 0) return;
    void conversation.catchUp();
    reloadStatus();
    setWorkflowHeard((n) => n + 1);
  }, [loaded, found, joins, conversation, reloadStatus]);

  const onQuote = useCallback(
    (target: QuoteTarget) => {
      conversation.store.setState({
        quote: {
          messageId: target.messageId,
          senderId: target.senderId,
          senderName: target.name,
          senderIcon: target.icon,
          excerpt: quoteExcerpt(target.content),
        },
      });
      setFocusSignal((n) => n + 1);
    },
    [conversation],
  );
  const onReact = useCallback(
    (id: string, key: string) => void conversation.addReaction(id, key),
    [conversation],
  );
  const onReachTop = useCallback(() => void conversation.loadHistory(true), [conversation]);
  const retry = useCallback((id: string) => void conversation.retryReply(id), [conversation]);

  const exportChat = async (format: 'markdown' | 'json') => {
    const key = 'chat-export';
    message.open({ key, type: 'loading', content: '正在导出...', duration: 0 });
    try {
      await groupsApi.export(groupId, format);
      message.open({ key, type: 'success', content: '导出成功' });
    } catch {
      message.open({ key, type: 'error', content: '导出失败' });
    }
  };

  if (!loaded) {
    return (
      <div
        style={{
          height: '100vh',
          display: 'grid',
          placeItems: 'center',
          background: token.colorBgLayout,
        }}
      >
        <Spin size="large" />
      </div>
    );
  }
  if (!group) {
    return (
      <div
        style={{
          height: '100vh',
          display: 'grid',
          placeItems: 'center',
          alignContent: 'center',
          gap: 16,
        }}
      >
        <TeamOutlined style={{ fontSize: 64, color: token.colorTextQuaternary }} />
        <ScreenTitle look={4}>群组不存在</ScreenTitle>
        <Button type="primary" onClick={() => navigate('/groups')}>
          返回群组列表
        </Button>
      </div>
    );
  }

  const idle = !workflow || workflow.status === 'idle';
  const empty = !group.hasMessages;
  return (
    <div
      style={{
        height: '100vh',
        display: 'flex',
        flexDirection: 'column',
        background: token.colorBgLayout,
      }}
    >
      <ChatHeader
        group={group}
        connected={connected}
        gaveUp={gaveUp}
        onRetry={reconnect}
        workflowRunning={workflow?.status === 'running'}
        onBack={() => navigate('/groups')}
        onBoard={() => setBoardOpen(true)}
        onRefresh={() => {
          void loadGroups();
          reloadStatus();
          message.info('已刷新');
        }}
        onExport={(format) => void exportChat(format)}
        onToggleMode={() => void conversation.toggleChatMode()}
        onSettings={() => setSettingsOpen(true)}
        spend={<UsageTag groupId={groupId} />}
        onSearch={() => useSearchPanel.getState().show(groupId)}
      />
      <div style={{ flex: 1, minHeight: 0, display: 'flex' }}>
        <main style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
          <div
            style={{
              flex: 1,
              minHeight: 0,
              position: 'relative',
              background: token.colorBgContainer,
            }}
          >
            <HistoryHint store={conversation.store} empty={empty} />
            {findOpen && (
              <FindBar groupId={groupId} onJump={jumpTo} onClose={() => setFindOpen(false)} />
            )}
            {empty && idle && (
              <StartCard count={group.members.length} onStart={() => setBoardOpen(true)} />
            )}
            {empty && !idle && (
              <Empty
                style={{ paddingTop: 80 }}
                description="开始对话吧！使用 @成员名 来触发特定 AI 成员回复"
              />
            )}
            {!empty && (
              <GroupMessages
                groupId={groupId}
                members={group.members}
                onQuote={onQuote}
                onReact={onReact}
                store={conversation.store}
                retry={retry}
                onReachTop={onReachTop}
                jump={jump}
              />
            )}
          </div>
          <Composer
            conversation={conversation}
            members={group.members}
            chatMode={group.chatMode}
            focusSignal={focusSignal}
          />
        </main>
        <MemberPanel members={group.members} chatMode={group.chatMode} statuses={memberStatuses} />
      </div>
      <ProjectBoard
        groupId={groupId}
        members={group.members}
        open={boardOpen}
        offerStart={startOffer}
        liveSignal={workflowHeard}
        onClose={() => setBoardOpen(false)}
        onStart={(text) =>
          startWorkflow(
            {
              groupId,
              members: group.members,
              notify: toasts,
              reloadStatus,
              setInputAndSend: conversation.setInputAndSend,
            },
            text,
          )
        }
      />
      <DeliverableViewer item={viewing} onClose={closeViewing} />
      <GroupSettingsDialog
        open={settingsOpen}
        group={group}
        connected={connected}
        workflow={workflow}
        onClose={() => setSettingsOpen(false)}
        onToggleMode={() => void conversation.toggleChatMode()}
        onWorkflowChanged={reloadStatus}
        onRestart={() => {
          setStartOffer({ text: '' });
          setBoardOpen(true);
        }}
      />
    </div>
  );
}

interface GroupMessagesProps {
  groupId: string;
  store: StoreApi<ConversationState>;
  members: readonly GroupMemberRecord[];
  onQuote: (target: QuoteTarget) => void;
  onReact: (messageId: string, key: string) => void;
  retry: (messageId: string) => void;
  onReachTop: () => void;
  jump: MessageWindow;
}

/**
 * The message list of the group, drawn again on its own when a message changes; a failed reply
 * may be asked again while nothing is being sent. After a jump far back it shows the stretch
 * around the message until that stretch reaches the latest messages.
 */
function GroupMessages({ groupId, store, retry, jump, onReachTop, ...rest }: GroupMessagesProps) {
  const listed = useGroupStore((s) => groupMessages(s.groups, groupId));
  const stretch = useStore(jump.store, (s) => s.messages);
  const focus = useStore(jump.store, (s) => s.focus);
  const sending = useStore(store, (s) => s.sending);
  return (
    <MessageList
      messages={stretch ?? listed}
      focus={focus}
      onReachTop={stretch ? jump.loadOlder : onReachTop}
      onReachBottom={stretch ? jump.loadNewer : undefined}
      onRetry={sending ? undefined : retry}
      {...rest}
    />
  );
}

function StartCard({ count, onStart }: { count: number; onStart: () => void }) {
  const { token } = theme.useToken();
  return (
    <div style={{ padding: 32 }}>
      <div
        style={{
          background: accentGradient(token),
          color: token.colorTextLightSolid,
          borderRadius: 12,
          padding: 40,
          textAlign: 'center',
        }}
      >
        <RocketOutlined style={{ fontSize: 56 }} />
        <Typography.Title level={3} style={{ color: token.colorTextLightSolid }}>
          启动您的项目
        </Typography.Title>
        <p>启动项目后，{count} 位 AI 成员将按照工作流程自动协作。</p>
        <Button
          size="large"
          shape="round"
          icon={<PlayCircleOutlined />}
          onClick={onStart}
          style={{ background: token.colorWhite, color: token.purple7, border: 'none' }}
        >
          启动项目
        </Button>
      </div>
    </div>
  );
}
