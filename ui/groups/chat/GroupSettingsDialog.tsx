import { App, Button, Modal, Space, Tag, Typography, theme } from 'antd';
import type { ChatMode, GroupRecord } from '../types';
import { resetWorkflow } from '../board/workflowApi';
import type { WorkflowStatusRecord } from './workflow';
import BudgetFields from '../usage/BudgetFields';

interface Props {
  open: boolean;
  group: Pick<GroupRecord, 'id' | 'name' | 'members' | 'chatMode'>;
  connected: boolean;
  workflow: WorkflowStatusRecord | null;
  onClose: () => void;
  onToggleMode: () => void;
  onWorkflowChanged: () => void;
  /** A finished project was reset: the board opens to start the next one. */
  onRestart: () => void;
}

const MODES: { mode: ChatMode; title: string; text: string }[] = [
  { mode: 'turn-based', title: '🔄 轮流发言', text: '成员按顺序依次回复，逐条流式输出' },
  { mode: 'free', title: '💬 自由发言', text: '所有被 @ 的成员同时回复' },
];

export default function GroupSettingsDialog(props: Props) {
  const { open, group, connected, workflow, onClose, onToggleMode, onWorkflowChanged, onRestart } =
    props;
  const { message } = App.useApp();
  const { token } = theme.useToken();

  const reset = async (restart: boolean) => {
    try {
      await resetWorkflow(group.id);
    } catch {
      message.error('重置失败');
      return;
    }
    message.success(restart ? '工作流已重置，请重新启动项目' : '工作流已重置');
    onWorkflowChanged();
    onClose();
    if (restart) onRestart();
  };

  const status = workflow?.status;
  return (
    <Modal title="群组设置" open={open} onCancel={onClose} footer={null} width={520}>
      <Typography.Title level={5}>群聊模式</Typography.Title>
      <div style={{ display: 'flex', gap: 12 }}>
        {MODES.map(({ mode, title, text }) => {
          const current = group.chatMode === mode;
          return (
            <div
              key={mode}
              role="button"
              aria-pressed={current}
              onClick={() => {
                if (!current) onToggleMode();
              }}
              style={{
                flex: 1,
                padding: 12,
                cursor: 'pointer',
                borderRadius: token.borderRadius,
                border: `1px solid ${current ? token.colorPrimary : token.colorBorder}`,
                background: current ? token.colorPrimaryBg : token.colorBgContainer,
              }}
            >
              <div style={{ fontWeight: current ? 'bold' : 'normal' }}>{title}</div>
              <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                {text}
              </Typography.Text>
            </div>
          );
        })}
      </div>
      <Typography.Title level={5} style={{ marginTop: 16 }}>
        项目工作流
      </Typography.Title>
      {status === 'running' ? (
        <Space>
          <Tag color="processing">进行中 — {workflow?.current_stage?.name ?? ''}</Tag>
          <Button size="small" danger onClick={() => void reset(false)}>
            重置工作流
          </Button>
        </Space>
      ) : status === 'completed' ? (
        <Space>
          <Tag color="success">已完成</Tag>
          <Button size="small" onClick={() => void reset(true)}>
            重新开始项目
          </Button>
        </Space>
      ) : (
        <Tag>未启动</Tag>
      )}
      <Typography.Title level={5} style={{ marginTop: 16 }}>
        预算
      </Typography.Title>
      <BudgetFields groupId={group.id} open={open} />
      <Typography.Title level={5} style={{ marginTop: 16 }}>
        群组信息
      </Typography.Title>
      <div>名称：{group.name}</div>
      <div>成员数：{group.members.length}</div>
      <div>WebSocket：{connected ? '🟢 已连接' : '🔴 未连接'}</div>
    </Modal>
  );
}
