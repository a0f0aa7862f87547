// Managed instances of the platform: totals, the port pool and start, stop and delete.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import {
  App,
  Button,
  Card,
  Col,
  Input,
  Popconfirm,
  Progress,
  Row,
  Space,
  Statistic,
  Table,
  Tag,
  Tooltip,
  Typography,
  theme,
} from 'antd';
import {
  ArrowLeftOutlined,
  CaretRightOutlined,
  CloudServerOutlined,
  DeleteOutlined,
  PauseOutlined,
  ReloadOutlined,
  SearchOutlined,
  SyncOutlined,
  UserOutlined,
} from '@ant-design/icons';
import { platformInstancesApi, request } from '../../core/api';
import { formatServerTime } from '../../core/serverTime';
import { errorText } from '../../core/errors';
import { getProviders } from '../../core/providers';
import {
  allocatedPercent,
  grouped,
  matchingRows,
  providerLabel,
  statusLook,
  totalsOf,
  type Operation,
  type PlatformInstance,
  type PortStatus,
} from './platformRows';
import ScreenTitle from '../../core/ScreenTitle';

const OPERATIONS: Record<
  Operation,
  { caption: string; done: string; failed: string; icon: React.ReactNode }
> = {
  stop: { caption: '停止', done: '实例已停止', failed: '停止失败: ', icon: <PauseOutlined /> },
  start: {
    caption: '启动',
    done: '实例已启动',
    failed: '启动失败: ',
    icon: <CaretRightOutlined />,
  },
};

function PortCard({ port }: { port: PortStatus }) {
  const { token } = theme.useToken();
  return (
    <Card style={{ marginBottom: 16 }}>
      <Row gutter={16} align="middle">
        <Col span={6}>
          <Statistic title="总端口数" value={port.total} />
        </Col>
        <Col span={6}>
          <Statistic
            title="可用端口"
            value={port.available}
            styles={{ content: { color: token.colorSuccessText } }}
          />
        </Col>
        <Col span={6}>
          <Statistic
            title="已分配"
            value={port.allocated}
            styles={{ content: { color: token.colorErrorText } }}
          />
        </Col>
        <Col span={6}>
          <Progress
            aria-label="端口分配比例"
            percent={allocatedPercent(port)}
            status={port.available === 0 ? 'exception' : 'active'}
          />
        </Col>
      </Row>
    </Card>
  );
}

export default function PlatformInstances() {
  const navigate = useNavigate();
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const [list, setList] = useState<PlatformInstance[]>([]);
  const [port, setPort] = useState<PortStatus | null>(null);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');

  const loadList = useCallback(async () => {
    setLoading(true);
    try {
      setList(await platformInstancesApi.list<PlatformInstance>());
    } catch (error) {
      message.error(`加载实例列表失败: ${errorText(error, '')}`);
    } finally {
      setLoading(false);
    }
  }, [message]);
  const loadPort = useCallback(async () => {
    try {
      setPort(await platformInstancesApi.getPortStatus<PortStatus>());
    } catch {
      // The pool card is optional: it stays as it was.
    }
  }, []);

  useEffect(() => {
    void loadList();
    void loadPort();
  }, [loadList, loadPort]);

  const operate = async (operation: Operation, id: PlatformInstance['id']) => {
    const op = OPERATIONS[operation];
    try {
      await request(`/api/platform-instances/${id}/${operation}`, { method: 'POST' });
      message.success(op.done);
      void loadList();
    } catch (error) {
      message.error(op.failed + errorText(error, ''));
    }
  };
  const remove = async (id: PlatformInstance['id']) => {
    try {
      await platformInstancesApi.delete(id);
      message.success('实例已删除');
      void loadList();
      void loadPort();
    } catch (error) {
      message.error('删除失败: ' + errorText(error, ''));
    }
  };

  const totals = useMemo(() => totalsOf(list), [list]);
  const rows = useMemo(() => matchingRows(list, search), [list, search]);
  const cards: { title: string; value: number; color?: string }[] = [
    { title: '总实例数', value: totals.count },
    { title: '运行中', value: totals.running, color: token.colorSuccessText },
    { title: '已停止', value: totals.stopped, color: token.orange7 },
    { title: '错误', value: totals.error, color: token.colorErrorText },
    { title: '总消息数', value: totals.messages },
    { title: '总Token数', value: totals.tokens },
  ];

  return (
    <main style={{ padding: 24, minHeight: '100vh', background: token.colorBgLayout }}>
      <Button icon={<ArrowLeftOutlined />} onClick={() => navigate('/')}>
        返回
      </Button>
      <ScreenTitle look={3} style={{ marginTop: 16 }}>
        <CloudServerOutlined style={{ color: token.colorPrimary, marginRight: 8 }} />
        平台实例管理
      </ScreenTitle>
      <Typography.Paragraph type="secondary">查看和管理所有用户的平台托管实例</Typography.Paragraph>
      <Row gutter={16} style={{ marginBottom: 16 }}>
        {cards.map((card) => (
          <Col key={card.title} span={4}>
            <Card>
              <Statistic
                title={card.title}
                value={card.value}
                groupSeparator=","
                styles={card.color ? { content: { color: card.color } } : undefined}
              />
            </Card>
          </Col>
        ))}
      </Row>
      {port && <PortCard port={port} />}
      <Space style={{ marginBottom: 16 }}>
        <Input
          style={{ width: 250 }}
          placeholder="搜索实例名称或用户"
          prefix={<SearchOutlined />}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <Button icon={<ReloadOutlined />} onClick={() => void loadList()}>
          刷新
        </Button>
      </Space>
      <Card>
        <Table<PlatformInstance>
          rowKey="id"
          loading={loading}
          dataSource={rows}
          pagination={{ pageSize: 10 }}
          columns={[
            {
              title: '实例名称',
              dataIndex: 'name',
              render: (name: string) => <Typography.Text strong>{name}</Typography.Text>,
            },
            {
              title: '用户',
              dataIndex: 'user_name',
              render: (owner?: string | null) => (
                <Space>
                  <UserOutlined />
                  {owner || '未知用户'}
                </Space>
              ),
            },
            {
              title: '模型提供商',
              dataIndex: 'model_provider',
              render: (p: string) => <Tag color="blue">{providerLabel(p, getProviders())}</Tag>,
            },
            {
              title: '默认模型',
              dataIndex: 'default_model',
              render: (m?: string | null) => m || '-',
            },
            {
              title: '状态',
              dataIndex: 'status',
              render: (status: string, row) => {
                const look = statusLook(status);
                return (
                  <Tooltip title={row.error_message || undefined}>
                    <Tag
                      color={look.color}
                      icon={look.animated ? <SyncOutlined spin /> : undefined}
                    >
                      {look.label}
                    </Tag>
                  </Tooltip>
                );
              },
            },
            {
              title: '使用量',
              key: 'usage',
              render: (_, row) => (
                <Space orientation="vertical" size={0}>
                  <Typography.Text
                    type="secondary"
                    style={{ fontSize: 12 }}
                  >{`消息: ${row.total_messages ?? 0}`}</Typography.Text>
                  <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                    {`Tokens: ${grouped(row.total_tokens ?? 0)}`}
                  </Typography.Text>
                </Space>
              ),
            },
            {
              title: '创建时间',
              dataIndex: 'created_at',
              render: (at: string) => (at ? formatServerTime(at) : '-'),
            },
            {
              title: '操作',
              key: 'actions',
              render: (_, row) => {
                const operation = statusLook(row.status).operation;
                return (
                  <Space>
                    {operation && (
                      <Button
                        type="link"
                        size="small"
                        icon={OPERATIONS[operation].icon}
                        onClick={() => void operate(operation, row.id)}
                      >
                        {OPERATIONS[operation].caption}
                      </Button>
                    )}
                    <Popconfirm title="确定要删除此实例吗？" onConfirm={() => remove(row.id)}>
                      <Button type="link" size="small" danger icon={<DeleteOutlined />}>
                        删除
                      </Button>
                    </Popconfirm>
                  </Space>
                );
              },
            },
          ]}
        />
      </Card>
    </main>
  );
}
