// The two tables of the route statistics screen: per member, and the latest decisions.
import { Progress, Table, Tag, Tooltip, Typography, theme } from 'antd';
import { CheckCircleOutlined } from '@ant-design/icons';
import { formatServerTime } from '../../core/serverTime';
import {
  isGatewayRoute,
  memberTypeTag,
  type RouteRecord,
  type RouteStatsMember,
} from './routeStatsData';

export function MemberTable({ members }: { members: RouteStatsMember[] }) {
  const { token } = theme.useToken();
  return (
    <Table<RouteStatsMember>
      size="small"
      rowKey="member_name"
      dataSource={members}
      pagination={{ pageSize: 10 }}
      columns={[
        {
          title: '成员名称',
          dataIndex: 'member_name',
          render: (name: string) => <Typography.Text strong>{name || '未知'}</Typography.Text>,
        },
        {
          title: '成员类型',
          dataIndex: 'member_type',
          render: (type: string) => {
            const tag = memberTypeTag(type);
            return <Tag color={tag.color}>{tag.label}</Tag>;
          },
        },
        {
          title: '总请求',
          dataIndex: 'total_requests',
          render: (n: number) => <Typography.Text code>{n}</Typography.Text>,
        },
        {
          title: 'OpenClaw',
          dataIndex: 'openclaw_count',
          render: (n: number) => <Tag color="red">{n}</Tag>,
        },
        {
          title: 'Direct',
          dataIndex: 'direct_count',
          render: (n: number) => <Tag color="green">{n}</Tag>,
        },
        {
          title: 'OpenClaw 占比',
          dataIndex: 'openclaw_ratio',
          render: (ratio: number, member) => (
            <Progress
              aria-label={`${member.member_name || '未知'} OpenClaw 占比`}
              size="small"
              percent={ratio}
              strokeColor={token.colorError}
              format={() => `${ratio.toFixed(1)}%`}
            />
          ),
        },
        {
          title: '平均响应',
          dataIndex: 'avg_response_time_ms',
          render: (ms: number) => `${Math.round(ms)}ms`,
        },
      ]}
    />
  );
}

export function RecentTable({ records }: { records: RouteRecord[] }) {
  const { token } = theme.useToken();
  return (
    <Table<RouteRecord>
      size="small"
      rowKey="id"
      dataSource={records}
      pagination={{ pageSize: 10 }}
      columns={[
        {
          title: '时间',
          dataIndex: 'created_at',
          width: 160,
          render: (at: string) => (at ? formatServerTime(at) : '-'),
        },
        { title: '成员', dataIndex: 'member_name', render: (name: string) => name || '-' },
        {
          title: '路由',
          dataIndex: 'route_decision',
          render: (decision: string) =>
            isGatewayRoute(decision) ? (
              <Tag color="red">OpenClaw</Tag>
            ) : (
              <Tag color="green">Direct</Tag>
            ),
        },
        {
          title: '原因',
          dataIndex: 'route_reason',
          render: (reason: string) => (
            <Tooltip title={reason}>
              <Typography.Text ellipsis style={{ maxWidth: 200 }}>
                {reason}
              </Typography.Text>
            </Tooltip>
          ),
        },
        { title: '响应时间', dataIndex: 'response_time_ms', render: (ms: number) => `${ms}ms` },
        {
          title: '状态',
          dataIndex: 'success',
          render: (ok: boolean) =>
            ok ? (
              <CheckCircleOutlined aria-label="成功" style={{ color: token.colorSuccess }} />
            ) : (
              <Tag color="red">失败</Tag>
            ),
        },
      ]}
    />
  );
}
