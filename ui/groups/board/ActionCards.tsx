import { useState, type ReactNode } from 'react';
import { App, Button, Card, Input, Modal, Space, Tag, Typography, theme } from 'antd';
import { ExclamationCircleOutlined, LoadingOutlined } from '@ant-design/icons';
import { boardActions, ISSUE_TARGETS, type BoardAction } from './actions';
import { awaitsVerdict, testingVerdict } from './boardData';
import type { InterruptedStageRecord, WorkflowStatusRecord } from './types';
import type { IssueType } from './workflowApi';

type Tone = 'error' | 'warning' | 'success' | 'info';

function ToneCard({
  tone,
  title,
  children,
}: {
  tone: Tone;
  title: ReactNode;
  children: ReactNode;
}) {
  const { token } = theme.useToken();
  const colors: Record<Tone, [string, string]> = {
    error: [token.colorErrorBg, token.colorErrorBorder],
    warning: [token.colorWarningBg, token.colorWarningBorder],
    success: [token.colorSuccessBg, token.colorSuccessBorder],
    info: [token.colorInfoBg, token.colorInfoBorder],
  };
  const [background, border] = colors[tone];
  return (
    <Card size="small" title={title} style={{ marginBottom: 16, background, borderColor: border }}>
      {children}
    </Card>
  );
}

interface Props {
  status: WorkflowStatusRecord;
  interrupted: readonly InterruptedStageRecord[];
  busy: boolean;
  run: (action: BoardAction) => Promise<boolean>;
}

/** The cards through which the user pushes a running workflow on. */
export default function ActionCards({ status, interrupted, busy, run }: Props) {
  const { message } = App.useApp();
  const [assigning, setAssigning] = useState<IssueType | null>(null);
  const [issues, setIssues] = useState('');
  const [rejecting, setRejecting] = useState(false);
  const [rejection, setRejection] = useState('');
  const running = status.status === 'running';
  const current = status.current_stage;

  const confirmAssign = () => {
    if (!assigning) return;
    if (!issues.trim()) {
      message.warning('请描述问题');
      return;
    }
    const action = boardActions.assignIssue(assigning, issues);
    setAssigning(null);
    setIssues('');
    void run(action);
  };
  const confirmReject = () => {
    const action = boardActions.reject(rejection);
    setRejecting(false);
    setRejection('');
    void run(action);
  };

  return (
    <>
      {interrupted.length > 0 && (
        <ToneCard
          tone="error"
          title={
            <Space>
              <ExclamationCircleOutlined />
              {`${interrupted.length} 个阶段异常中断`}
            </Space>
          }
        >
          <Typography.Paragraph>
            以下阶段可能因超时或错误而中断，您可以重试让对应角色继续执行。
          </Typography.Paragraph>
          {interrupted.map((stage) => (
            <div key={stage.stage_id} data-interrupted={stage.stage_id} style={{ marginBottom: 8 }}>
              <Space wrap>
                <Tag color="red">{stage.status === 'timeout' ? '超时中断' : '阻塞中断'}</Tag>
                <Typography.Text strong>{stage.stage_name}</Typography.Text>
                {stage.actor_role && <Tag>{stage.actor_role}</Tag>}
                {stage.status === 'timeout' && <span>已等待 {stage.time_since_last}</span>}
                {stage.blocked_reason && <span>原因：{stage.blocked_reason}</span>}
                <Button
                  danger
                  size="small"
                  loading={busy}
                  onClick={() => void run(boardActions.retry(stage.stage_id))}
                >
                  重试此阶段
                </Button>
              </Space>
            </div>
          ))}
        </ToneCard>
      )}
      {running && interrupted.length === 0 && !awaitsVerdict(status) && (
        <ToneCard tone="warning" title="工作流正在执行中">
          <Typography.Paragraph>
            {`当前「${current?.name || '未知'}」阶段正在由 ${current?.actor_role ?? ''} 处理。 如果长时间无响应，可以重置工作流重新开始。`}
          </Typography.Paragraph>
          <Space>
            <Button loading={busy} onClick={() => void run(boardActions.reset())}>
              重置工作流
            </Button>
            <Button type="primary" loading={busy} onClick={() => void run(boardActions.retry())}>
              继续执行
            </Button>
          </Space>
        </ToneCard>
      )}
      {running && status.stage === 'testing' && (
        <ToneCard tone="success" title="测试阶段操作">
          {testingVerdict(status) === 'ready' ? (
            <>
              <Typography.Paragraph>
                如果测试发现问题，请选择问题类型分配给对应工程师修复。测试通过则进入用户验收。
              </Typography.Paragraph>
              <Space wrap>
                <Button
                  type="primary"
                  loading={busy}
                  onClick={() => void run(boardActions.testingPass())}
                >
                  测试通过
                </Button>
                {(Object.keys(ISSUE_TARGETS) as IssueType[]).map((type) => (
                  <Button key={type} loading={busy} onClick={() => setAssigning(type)}>
                    {ISSUE_TARGETS[type].button}
                  </Button>
                ))}
              </Space>
            </>
          ) : testingVerdict(status) === 'blocked' ? (
            <Typography.Paragraph>
              测试阶段已中断，请先点击「重试此阶段」，测试报告提交后即可在此给出测试结论。
            </Typography.Paragraph>
          ) : (
            <Typography.Paragraph data-testid="tester-at-work">
              <LoadingOutlined style={{ marginRight: 8 }} />
              测试工程师仍在测试中，测试报告提交后即可在此给出测试结论。
            </Typography.Paragraph>
          )}
        </ToneCard>
      )}
      {running && status.stage === 'user_acceptance' && (
        <ToneCard tone="info" title="用户验收">
          <Typography.Paragraph>
            请验收交付物。如果通过则项目结项，如果发现问题则返回测试工程师分析。
          </Typography.Paragraph>
          <Space>
            <Button type="primary" loading={busy} onClick={() => void run(boardActions.accept())}>
              验收通过，结项
            </Button>
            <Button danger loading={busy} onClick={() => setRejecting(true)}>
              验收不通过
            </Button>
          </Space>
        </ToneCard>
      )}
      <Modal
        open={assigning !== null}
        title={assigning ? `分配给${ISSUE_TARGETS[assigning].title}` : ''}
        onOk={confirmAssign}
        onCancel={() => setAssigning(null)}
      >
        <Input.TextArea
          rows={6}
          placeholder="请描述发现的问题..."
          value={issues}
          onChange={(e) => setIssues(e.target.value)}
        />
      </Modal>
      <Modal
        open={rejecting}
        title="验收不通过"
        onOk={confirmReject}
        onCancel={() => setRejecting(false)}
      >
        <Input.TextArea
          rows={4}
          placeholder="请描述发现的问题..."
          value={rejection}
          onChange={(e) => setRejection(e.target.value)}
        />
      </Modal>
    </>
  );
}
