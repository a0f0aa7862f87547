import { useEffect, useMemo, useRef, useState } from 'react';
import { App, Button, Modal, Spin, Tag, Typography, theme } from 'antd';
import { CloseOutlined, RocketOutlined } from '@ant-design/icons';
import { useStore } from 'zustand';
import { accentGradient } from '../ScreenHeader';
import type { GroupMemberRecord } from '../types';
import { boardLayout } from './boardData';
import { createBoard } from './boardStore';
import CompletedLayout from './CompletedLayout';
import DeliverablesList, { deliverableCount } from './DeliverablesList';
import RunningLayout from './RunningLayout';
import StartDialog from './StartDialog';
import StartLayout from './StartLayout';

export interface ProjectBoardProps {
  groupId: string;
  members: readonly GroupMemberRecord[];
  open: boolean;
  onClose: () => void;
  /** Starts the workflow with the user's description (the chat screen's start). */
  onStart: (text: string) => Promise<void>;
  /** A description to offer in the start dialog, which then opens with the board (once). */
  offerStart?: string | null;
}

/** The project's workflow over the chat screen: where it stands, its actions and its deliverables. */
export default function ProjectBoard({ groupId, members, open, onClose, onStart, offerStart = null }: ProjectBoardProps) {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const toasts = useRef(message);
  useEffect(() => {
    toasts.current = message;
  });
  const board = useMemo(
    () =>
      createBoard(groupId, {
        success: (text) => toasts.current.success(text),
        error: (text) => toasts.current.error(text),
      }),
    [groupId],
  );
  const state = useStore(board.store);
  const [starting, setStarting] = useState(false);
  const [prefill, setPrefill] = useState('');
  const offered = useRef(false);
  useEffect(() => {
    if (!open || offerStart === null || offered.current) return;
    offered.current = true;
    setPrefill(offerStart);
    setStarting(true);
  }, [open, offerStart]);

  useEffect(() => {
    if (open) void board.loadBoard();
  }, [open, board]);

  const runState = state.status?.status;
  useEffect(() => {
    if (open && (runState === 'running' || runState === 'completed')) void board.loadDeliverables();
  }, [open, runState, state.status, board]);

  const layout = boardLayout(state.status);
  const count = deliverableCount(state.deliverables);
  const list = (
    <DeliverablesList
      entries={state.deliverables}
      loading={state.deliverablesLoading}
      exporting={state.exporting}
      onExportMarkdown={() => void board.exportMarkdown()}
      onExportZip={() => void board.exportZip()}
    />
  );

  return (
    <Modal
      open={open}
      onCancel={onClose}
      footer={null}
      closable={false}
      width="95%"
      style={{ top: 20, paddingBottom: 0 }}
      destroyOnHidden
      styles={{
        container: { padding: 0, overflow: 'hidden' },
        body: { maxHeight: 'calc(100vh - 40px)', overflowY: 'auto' },
      }}
    >
      <div
        style={{
          position: 'sticky',
          top: 0,
          zIndex: 2,
          display: 'flex',
          alignItems: 'center',
          gap: 12,
          padding: '14px 20px',
          background: accentGradient(token),
          color: token.colorTextLightSolid,
        }}
      >
        <RocketOutlined style={{ fontSize: 22 }} />
        <Typography.Title level={4} style={{ margin: 0, color: token.colorTextLightSolid }}>
          项目管理看板
        </Typography.Title>
        {state.status?.template_name && <Tag color="gold">{state.status.template_name}</Tag>}
        <Button
          type="text"
          aria-label="关闭"
          icon={<CloseOutlined style={{ color: token.colorTextLightSolid }} />}
          onClick={onClose}
          style={{ marginLeft: 'auto' }}
        />
      </div>
      <div style={{ padding: 20 }} data-testid="project-board" data-layout={state.loading ? 'loading' : layout}>
        {state.loading ? (
          <div style={{ textAlign: 'center', padding: 80 }}>
            <Spin size="large" />
          </div>
        ) : layout === 'start' ? (
          <StartLayout memberCount={members.length} onOpenStart={() => setStarting(true)} />
        ) : layout === 'completed' ? (
          <CompletedLayout stages={state.stages} deliverableCount={count} deliverables={list} />
        ) : (
          <RunningLayout
            status={state.status!}
            stages={state.stages}
            interrupted={state.interrupted}
            members={members}
            busy={state.busy}
            run={board.run}
            deliverableCount={count}
            exporting={state.exporting}
            onExportMarkdown={() => void board.exportMarkdown()}
            onExportZip={() => void board.exportZip()}
            deliverables={list}
          />
        )}
      </div>
      <StartDialog
        open={starting}
        initialText={prefill}
        onClose={() => {
          setStarting(false);
          setPrefill('');
        }}
        onStart={onStart}
        onStarted={() => void board.loadBoard()}
      />
    </Modal>
  );
}
