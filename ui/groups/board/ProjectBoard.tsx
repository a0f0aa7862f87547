import { useEffect, useMemo, useRef, useState } from 'react';
import { Button, Modal, Spin, Tag, Typography, theme } from 'antd';
import { CloseOutlined, RocketOutlined } from '@ant-design/icons';
import { useStore } from 'zustand';
import { useToasts } from '../../core/toasts';
import { accentGradient } from '../ScreenHeader';
import type { GroupMemberRecord } from '../types';
import { boardActions } from './actions';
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
  /**
   * Opens the start dialog with this description once the board has loaded, unless a run is
   * under way; each new offer opens it again.
   */
  offerStart?: { text: string } | null;
  /** Changes whenever the run moved on by itself; the open board then reads it again. */
  liveSignal?: number;
}

/** The project's workflow over the chat screen: where it stands, its actions and its deliverables. */
export default function ProjectBoard({
  groupId,
  members,
  open,
  onClose,
  onStart,
  offerStart = null,
  liveSignal = 0,
}: ProjectBoardProps) {
  const { token } = theme.useToken();
  const toasts = useToasts();
  const board = useMemo(() => createBoard(groupId, toasts), [groupId, toasts]);
  const state = useStore(board.store);
  const [starting, setStarting] = useState(false);
  const [prefill, setPrefill] = useState('');
  const offered = useRef<{ text: string } | null>(null);
  // The board has been read since it opened.
  const [shown, setShown] = useState(false);
  const ready = open && shown;
  const layout = boardLayout(state.status);
  useEffect(() => {
    if (!ready || offerStart === null || offered.current === offerStart) return;
    offered.current = offerStart;
    // A project under way is shown, not started again.
    if (layout === 'running') return;
    setPrefill(offerStart.text);
    setStarting(true);
  }, [ready, offerStart, layout]);

  useEffect(() => {
    if (!open) {
      setShown(false);
      return undefined;
    }
    let current = true;
    void board.loadBoard().then(() => {
      if (current) setShown(true);
    });
    return () => {
      current = false;
    };
  }, [open, board]);
  // The run's own changes are read while the board stays as it is.
  const heard = useRef(liveSignal);
  useEffect(() => {
    if (heard.current === liveSignal) return;
    heard.current = liveSignal;
    if (open) void board.loadBoard({ quiet: true });
  }, [open, liveSignal, board]);

  const runState = state.status?.status;
  useEffect(() => {
    if (open && (runState === 'running' || runState === 'completed')) void board.loadDeliverables();
  }, [open, runState, state.status, board]);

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
      <div
        style={{ padding: 20 }}
        data-testid="project-board"
        data-layout={state.loading ? 'loading' : layout}
      >
        {state.loading ? (
          <div style={{ textAlign: 'center', padding: 80 }}>
            <Spin size="large" />
          </div>
        ) : layout === 'start' ? (
          <StartLayout memberCount={members.length} onOpenStart={() => setStarting(true)} />
        ) : layout === 'completed' ? (
          <CompletedLayout
            stages={state.stages}
            deliverableCount={count}
            deliverables={list}
            busy={state.busy}
            onRestart={() =>
              void board.run(boardActions.reset()).then((done) => {
                if (!done) return;
                setPrefill('');
                setStarting(true);
              })
            }
          />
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
