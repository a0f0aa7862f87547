import { Button, Card, Result, Space, Tag, Typography } from 'antd';
import { RocketOutlined, TeamOutlined } from '@ant-design/icons';
import type { QuickGroupResult } from './quickApi';

interface Props {
  result: QuickGroupResult;
  onEnter: () => void;
  /** Opens the group's chat with the project's start ready. */
  onStartProject: () => void;
  onAgain: () => void;
}

const rowStyle = { display: 'flex', alignItems: 'center', gap: 12 } as const;

/** The new group, its members with their models, and the task breakdown. */
export default function QuickResult({ result, onEnter, onStartProject, onAgain }: Props) {
  const breakdown = result.taskBreakdown ?? [];
  return (
    <Card>
      <Result
        status="success"
        title="Orvanta创建成功！"
        subTitle={`已为您创建「${result.group.name}」，共 ${result.members.length} 名成员`}
        extra={[
          <Button key="enter" type="primary" onClick={onEnter}>
            进入群组
          </Button>,
          <Button key="start" icon={<RocketOutlined />} onClick={onStartProject}>
            启动项目
          </Button>,
          <Button key="again" onClick={onAgain}>
            创建新Orvanta
          </Button>,
        ]}
      />
      <Typography.Title level={5}>
        <TeamOutlined /> Orvanta成员
      </Typography.Title>
      <Space orientation="vertical" style={{ width: '100%' }}>
        {result.members.map((m) => (
          <Card key={m.id} size="small">
            <div style={rowStyle}>
              <span style={{ fontSize: 28 }}>{m.roleIcon || '🤖'}</span>
              <div style={{ flex: 1 }}>
                <Tag color="blue">{m.roleName}</Tag>
                <div>
                  <Typography.Text strong>{m.name}</Typography.Text>
                </div>
              </div>
              <div style={{ textAlign: 'right' }}>
                <Typography.Text type="secondary" style={{ display: 'block', fontSize: 12 }}>
                  分配模型
                </Typography.Text>
                <Tag color="green">{m.modelConfigName}</Tag>
              </div>
            </div>
          </Card>
        ))}
      </Space>
      {breakdown.length > 0 && (
        <>
          <Typography.Title level={5} style={{ marginTop: 24 }}>
            📋 任务分解
          </Typography.Title>
          <Space orientation="vertical" style={{ width: '100%' }}>
            {breakdown.map((entry, i) => (
              <Card key={`${i}-${entry.name}`} size="small">
                <div style={rowStyle}>
                  <Tag color="purple">{i + 1}</Tag>
                  <div style={{ flex: 1 }}>
                    <Typography.Text strong>{entry.name}</Typography.Text>
                    <div>
                      <Typography.Text type="secondary">{entry.description}</Typography.Text>
                    </div>
                  </div>
                  {entry.assignee && <Tag color="cyan">{`负责人: ${entry.assignee}`}</Tag>}
                </div>
              </Card>
            ))}
          </Space>
        </>
      )}
    </Card>
  );
}
