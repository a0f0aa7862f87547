import { useState } from 'react';
import { Button, Card, Empty, Space, Spin, Tag, Tooltip, Typography, theme } from 'antd';
import {
  CheckCircleOutlined,
  CloseCircleOutlined,
  DownloadOutlined,
  EyeOutlined,
  WarningOutlined,
} from '@ant-design/icons';
import DeliverableViewer from './DeliverableViewer';
import { kindIcon } from './icons';
import type { DeliverableRecord, DeliverableValidation, StageDeliverables } from './types';

interface Props {
  entries: readonly StageDeliverables[];
  loading: boolean;
  exporting: boolean;
  onExportMarkdown: () => void;
  onExportZip: () => void;
}

export function deliverableCount(entries: readonly StageDeliverables[]): number {
  return entries.reduce((sum, e) => sum + (e.deliverables?.length ?? 0), 0);
}

export function totalWords(entries: readonly StageDeliverables[]): number {
  return entries.reduce(
    (sum, e) => sum + (e.deliverables ?? []).reduce((s, d) => s + (Number(d.word_count) || 0), 0),
    0,
  );
}

function ValidationMark({ validation }: { validation?: DeliverableValidation | null }) {
  const { token } = theme.useToken();
  if (!validation) return null;
  if (!validation.passed) {
    return (
      <Tooltip title={`错误: ${(validation.errors ?? []).join(', ')}`}>
        <CloseCircleOutlined aria-label="未通过" style={{ color: token.colorError }} />
      </Tooltip>
    );
  }
  if (validation.warnings?.length) {
    return (
      <Tooltip title={`警告: ${validation.warnings.join(', ')}`}>
        <WarningOutlined aria-label="有警告" style={{ color: token.colorWarning }} />
      </Tooltip>
    );
  }
  return <CheckCircleOutlined aria-label="已通过" style={{ color: token.colorSuccess }} />;
}

function DeliverableRow({ item, onOpen }: { item: DeliverableRecord; onOpen: () => void }) {
  const { token } = theme.useToken();
  return (
    <div
      role="button"
      data-deliverable={item.id}
      onClick={onOpen}
      style={{
        display: 'flex',
        gap: 12,
        alignItems: 'flex-start',
        padding: '10px 4px',
        cursor: 'pointer',
        borderBottom: `1px solid ${token.colorBorderSecondary}`,
      }}
    >
      <span style={{ fontSize: 20 }}>{kindIcon(item.type, token)}</span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <Space size={6} wrap>
          <Typography.Text strong>{item.title}</Typography.Text>
          <ValidationMark validation={item.validation} />
          {item.code && <Tag color="blue">{item.code}</Tag>}
          {item.format && <Typography.Text type="secondary">{item.format}</Typography.Text>}
          {Boolean(item.word_count) && (
            <Typography.Text type="secondary">{item.word_count} 字</Typography.Text>
          )}
        </Space>
        {item.content_preview && (
          <Typography.Paragraph
            type="secondary"
            ellipsis={{ rows: 2 }}
            style={{ margin: '4px 0 0' }}
          >
            {item.content_preview}
          </Typography.Paragraph>
        )}
      </div>
      <Button
        size="small"
        icon={<EyeOutlined />}
        aria-label="查看"
        onClick={(event) => {
          event.stopPropagation();
          onOpen();
        }}
      />
    </div>
  );
}

/** The deliverables by stage, with their validation marks, a viewer and both exports. */
export default function DeliverablesList({
  entries,
  loading,
  exporting,
  onExportMarkdown,
  onExportZip,
}: Props) {
  const [viewing, setViewing] = useState<DeliverableRecord | null>(null);
  if (loading) {
    return (
      <div style={{ textAlign: 'center', padding: 40 }}>
        <Spin size="large" />
      </div>
    );
  }
  const count = deliverableCount(entries);
  if (count === 0) return <Empty description="暂无产出物" />;
  return (
    <div>
      <Space wrap style={{ marginBottom: 12 }}>
        <Tag color="green">{count} 个产出物</Tag>
        <Tag color="blue">{totalWords(entries).toLocaleString('zh-CN')} 字</Tag>
        <Button icon={<DownloadOutlined />} loading={exporting} onClick={onExportMarkdown}>
          导出 Markdown
        </Button>
        <Button
          type="primary"
          icon={<DownloadOutlined />}
          loading={exporting}
          onClick={onExportZip}
        >
          导出 ZIP
        </Button>
      </Space>
      {entries.map((entry) => (
        <Card
          key={entry.stage_id}
          size="small"
          style={{ marginBottom: 12 }}
          title={
            <Space>
              <Tag color="purple">{entry.stage_name || entry.stage_id}</Tag>
              <span>{entry.deliverables?.length ?? 0} 个产出物</span>
            </Space>
          }
        >
          {(entry.deliverables ?? []).map((item) => (
            <DeliverableRow key={item.id} item={item} onOpen={() => setViewing(item)} />
          ))}
        </Card>
      ))}
      <DeliverableViewer item={viewing} onClose={() => setViewing(null)} />
    </div>
  );
}
