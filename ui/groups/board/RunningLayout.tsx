import type { ReactNode } from 'react';
import { Button, Card, Space, Tag } from 'antd';
import { DownloadOutlined } from '@ant-design/icons';
import type { GroupMemberRecord } from '../types';
import type { BoardAction } from './actions';
import ActionCards from './ActionCards';
import { boardFigures } from './boardData';
import ExecutionLog from './ExecutionLog';
import { Figures, StageCards, StageDetails, StageFlow } from './StageParts';
import type { BoardStage, InterruptedStageRecord, WorkflowStatusRecord } from './types';

interface Props {
  status: WorkflowStatusRecord;
  stages: BoardStage[];
  interrupted: readonly InterruptedStageRecord[];
  members: readonly GroupMemberRecord[];
  busy: boolean;
  run: (action: BoardAction) => Promise<boolean>;
  deliverableCount: number;
  exporting: boolean;
  onExportMarkdown: () => void;
  onExportZip: () => void;
  /** The deliverables list with its exports. */
  deliverables: ReactNode;
}

/** The board of a workflow under way, top to bottom. */
export default function RunningLayout(props: Props) {
  const { status, stages, members, deliverableCount } = props;
  const figures = boardFigures(stages);
  const logs = status.logs ?? [];
  return (
    <div>
      <ActionCards
        status={status}
        interrupted={props.interrupted}
        busy={props.busy}
        run={props.run}
      />
      <Figures figures={figures} status={status} memberCount={members.length} />
      <StageFlow stages={stages} members={members} position={figures.position} status={status} />
      <StageCards status={status} stages={stages} members={members} />
      <StageDetails stages={stages} members={members} status={status} />
      {logs.length > 0 && <ExecutionLog logs={logs} />}
      {deliverableCount > 0 && (
        <Card
          size="small"
          title={
            <Space>
              产出物
              <Tag color="green">{deliverableCount} 个</Tag>
            </Space>
          }
          extra={
            <Space>
              <Button
                size="small"
                icon={<DownloadOutlined />}
                loading={props.exporting}
                onClick={props.onExportMarkdown}
              >
                导出 Markdown
              </Button>
              <Button
                size="small"
                type="primary"
                icon={<DownloadOutlined />}
                loading={props.exporting}
                onClick={props.onExportZip}
              >
                导出 ZIP
              </Button>
            </Space>
          }
        >
          {props.deliverables}
        </Card>
      )}
    </div>
  );
}
