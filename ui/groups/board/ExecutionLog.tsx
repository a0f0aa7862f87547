import { Card, Tag, Timeline, Typography } from 'antd';
import { formatServerTime } from '../../core/serverTime';
import { latestLogs } from './boardData';
import type { WorkflowLogEntry } from './types';

const DOT_COLORS: Record<string, string> = { complete: 'green', start: 'blue' };

/** The newest log entries first, with their times in Beijing time. */
export default function ExecutionLog({ logs }: { logs: readonly WorkflowLogEntry[] }) {
  return (
    <Card size="small" title="执行日志" style={{ marginBottom: 16 }}>
      <Timeline
        items={latestLogs(logs).map((entry, index) => ({
          key: index,
          color: DOT_COLORS[entry.action ?? ''] ?? 'gray',
          content: (
            <div data-log-entry>
              <Typography.Text strong>{entry.message}</Typography.Text>
              {entry.actor_name && <Tag style={{ marginLeft: 8 }}>{entry.actor_name}</Tag>}
              <div>
                <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                  {formatServerTime(entry.created_at)}
                </Typography.Text>
              </div>
            </div>
          ),
        }))}
      />
    </Card>
  );
}
