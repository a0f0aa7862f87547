// The figures, the stage flow, the current and next stage cards and the per-stage details.
import type { ReactNode } from 'react';
import {
  Card,
  Col,
  Collapse,
  Progress,
  Row,
  Space,
  Statistic,
  Steps,
  Tag,
  Tooltip,
  Typography,
  theme,
} from 'antd';
import { CheckCircleOutlined, ClockCircleOutlined, LoadingOutlined } from '@ant-design/icons';
import type { GroupMemberRecord } from '../types';
import { stageMembers, type BoardFigures } from './boardData';
import { stageIcon } from './icons';
import type { BoardStage, WorkflowStageRef, WorkflowStatusRecord } from './types';

const STATE_TAGS: Record<BoardStage['status'], { text: string; color: string }> = {
  completed: { text: '已完成', color: 'success' },
  in_progress: { text: '进行中', color: 'processing' },
  pending: { text: '待开始', color: 'default' },
};

/** The members who play a stage, each with its icon and name; the reason as a hint. */
function StageMembers({ played }: { played: ReturnType<typeof stageMembers> }) {
  if (played.members.length === 0) return null;
  const names = (
    <span data-testid="stage-members">
      {played.members.map((m, i) => (
        <span key={m.key}>
          {i > 0 && '、'}
          {m.icon} {m.name}
        </span>
      ))}
    </span>
  );
  return played.reason ? <Tooltip title={played.reason}>{names}</Tooltip> : names;
}

interface FigureProps {
  figures: BoardFigures;
  status: WorkflowStatusRecord;
  memberCount: number;
}

export function Figures({ figures, status, memberCount }: FigureProps) {
  const { token } = theme.useToken();
  const color = figures.percent >= 70 ? token.colorSuccess : token.colorPrimary;
  const current = status.current_stage?.name;
  return (
    <Row gutter={16} style={{ marginBottom: 16 }}>
      <Col span={6}>
        <Card size="small">
          <Statistic
            title="整体进度"
            value={figures.percent}
            suffix="%"
            styles={{ content: { color } }}
          />
          <Progress percent={figures.percent} showInfo={false} strokeColor={color} />
        </Card>
      </Col>
      <Col span={6}>
        <Card size="small">
          <Statistic title="当前阶段" value={current || '-'} />
          {current && (
            <Tag color="processing" icon={<LoadingOutlined spin />}>
              {' 进行中'}
            </Tag>
          )}
        </Card>
      </Col>
      <Col span={6}>
        <Card size="small">
          <Statistic title="已完成阶段" value={`${figures.completed}/${figures.total}`} />
        </Card>
      </Col>
      <Col span={6}>
        <Card size="small">
          <Statistic title="团队成员" value={memberCount} suffix="人" />
        </Card>
      </Col>
    </Row>
  );
}

export function StageFlow({
  stages,
  members,
  position,
  status,
}: {
  stages: BoardStage[];
  members: readonly GroupMemberRecord[];
  position: number;
  status: WorkflowStatusRecord;
}) {
  const { token } = theme.useToken();
  const tagColor = { completed: 'success', in_progress: 'processing', pending: 'default' } as const;
  return (
    <Card size="small" title="项目阶段流程" style={{ marginBottom: 16 }}>
      <Steps
        current={position < 0 ? undefined : position}
        items={stages.map((stage) => ({
          title: stage.name,
          status:
            stage.status === 'completed'
              ? 'finish'
              : stage.status === 'in_progress'
                ? 'process'
                : 'wait',
          icon:
            stage.status === 'completed' ? (
              <CheckCircleOutlined style={{ color: token.colorSuccess }} />
            ) : stage.status === 'in_progress' ? (
              <LoadingOutlined spin />
            ) : (
              stageIcon(stage.id)
            ),
          content: (
            <Space orientation="vertical" size={2} data-stage={stage.id} data-state={stage.status}>
              <Tag color={tagColor[stage.status]}>{stage.actor_role}</Tag>
              <StageMembers played={stageMembers(status, members, stage.id, stage.actor_role)} />
            </Space>
          ),
        }))}
      />
    </Card>
  );
}

function Line({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div style={{ marginBottom: 8 }}>
      <Typography.Text type="secondary">{label}</Typography.Text>
      {children}
    </div>
  );
}

interface StageCardsProps {
  status: WorkflowStatusRecord;
  stages: readonly BoardStage[];
  members: readonly GroupMemberRecord[];
}

function expected(
  stages: readonly BoardStage[],
  ref: WorkflowStageRef | undefined | null,
): BoardStage | undefined {
  return ref?.id ? stages.find((s) => s.id === ref.id) : undefined;
}

export function StageCards({ status, stages, members }: StageCardsProps) {
  const current = status.current_stage;
  const next = status.next_stage;
  const currentStage = expected(stages, current);
  const nextStage = expected(stages, next);
  return (
    <Row gutter={16} style={{ marginBottom: 16 }}>
      <Col span={next ? 12 : 24}>
        <Card size="small" title={`当前阶段：${current?.name ?? ''}`}>
          <Line label="负责角色：">
            <Tag color="green">{current?.actor_role}</Tag>
            <StageMembers
              played={stageMembers(status, members, current?.id, current?.actor_role)}
            />
          </Line>
          <Line label="预期产出：">
            {(currentStage?.deliverables ?? []).map((d) => (
              <Tag key={d} color="green">
                {d}
              </Tag>
            ))}
          </Line>
          <Line label="阶段进度：">
            <Progress percent={currentStage?.progress ?? 0} />
          </Line>
        </Card>
      </Col>
      {next && (
        <Col span={12}>
          <Card size="small" title={`下一阶段：${next.name ?? ''}`}>
            <Line label="负责角色：">
              <Tag color="orange">{next.actor_role}</Tag>
              <StageMembers played={stageMembers(status, members, next.id, next.actor_role)} />
            </Line>
            <Line label="预期产出：">
              {(nextStage?.deliverables ?? []).map((d) => (
                <Tag key={d}>{d}</Tag>
              ))}
            </Line>
            <Typography.Text type="secondary">
              <ClockCircleOutlined /> 等待当前阶段完成后自动流转
            </Typography.Text>
          </Card>
        </Col>
      )}
    </Row>
  );
}

export function StageDetails({
  stages,
  members,
  status,
}: {
  stages: BoardStage[];
  members: readonly GroupMemberRecord[];
  status: WorkflowStatusRecord;
}) {
  const currentId = status.current_stage?.id;
  const { token } = theme.useToken();
  const stateIcon = (stage: BoardStage) =>
    stage.status === 'completed' ? (
      <CheckCircleOutlined style={{ color: token.colorSuccess }} />
    ) : stage.status === 'in_progress' ? (
      <LoadingOutlined spin style={{ color: token.colorPrimary }} />
    ) : (
      <ClockCircleOutlined style={{ color: token.colorTextTertiary }} />
    );
  return (
    <Card size="small" title="各阶段详情" style={{ marginBottom: 16 }}>
      <Collapse
        key={currentId ?? ''}
        defaultActiveKey={currentId ? [currentId] : []}
        items={stages.map((stage) => {
          const played = stageMembers(status, members, stage.id, stage.actor_role);
          const state = STATE_TAGS[stage.status];
          return {
            key: stage.id,
            label: (
              <Space wrap>
                {stateIcon(stage)}
                <Typography.Text strong>{stage.name}</Typography.Text>
                <Tag color={state.color}>{state.text}</Tag>
                {stage.deliverables.length > 0 && (
                  <span>
                    产出物：
                    {stage.deliverables.map((d) => (
                      <Tag key={d} color={stage.status === 'completed' ? 'green' : undefined}>
                        {d}
                      </Tag>
                    ))}
                  </span>
                )}
              </Space>
            ),
            children: (
              <>
                <Line label="负责人：">
                  <StageMembers played={played} /> <Tag color="blue">{stage.actor_role}</Tag>
                </Line>
                {played.reason && (
                  <Line label="安排：">
                    <Typography.Text>{played.reason}</Typography.Text>
                  </Line>
                )}
                <Line label="阶段进度：">
                  <Progress percent={stage.progress} />
                </Line>
                <Line label="预期产出物：">
                  {stage.deliverables.map((d) => (
                    <Tag key={d}>{d}</Tag>
                  ))}
                </Line>
              </>
            ),
          };
        })}
      />
    </Card>
  );
}
