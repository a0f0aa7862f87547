import { Alert, Button, Steps, Tabs, Tag } from 'antd';
import { RedoOutlined } from '@ant-design/icons';
import type { ReactNode } from 'react';
import type { BoardStage } from './types';

interface Props {
  stages: readonly BoardStage[];
  deliverableCount: number;
  /** The deliverables list with its exports. */
  deliverables: ReactNode;
  /** Resets the finished run so that a new project can start. */
  onRestart: () => void;
  busy: boolean;
}

/** The board of a finished project: every stage done, and what it produced. */
export default function CompletedLayout({
  stages,
  deliverableCount,
  deliverables,
  onRestart,
  busy,
}: Props) {
  return (
    <div>
      <Alert
        type="success"
        showIcon={false}
        style={{ marginBottom: 16 }}
        title="🎉 项目已完成"
        description="所有阶段的工作流已执行完毕，产出物已生成完毕"
        action={
          <Button icon={<RedoOutlined />} loading={busy} onClick={onRestart}>
            重新开始项目
          </Button>
        }
      />
      <Tabs
        items={[
          {
            key: 'flow',
            label: '工作流',
            children: (
              <Steps
                orientation="vertical"
                items={stages.map((stage) => ({
                  title: stage.name,
                  status: 'finish',
                  content: <Tag color="green">{stage.actor_role}</Tag>,
                }))}
              />
            ),
          },
          {
            key: 'deliverables',
            label: (
              <span>
                产出物
                {deliverableCount > 0 && (
                  <Tag color="green" style={{ marginLeft: 6 }}>
                    {deliverableCount}
                  </Tag>
                )}
              </span>
            ),
            children: deliverables,
          },
        ]}
      />
    </div>
  );
}
