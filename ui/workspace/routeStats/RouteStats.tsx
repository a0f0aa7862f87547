// Route statistics: where the members' model requests went, what they cost and how long they took.
import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import {
  Button,
  Card,
  Col,
  Empty,
  Row,
  Select,
  Space,
  Spin,
  Statistic,
  Typography,
  theme,
  type StatisticProps,
} from 'antd';
import {
  BarChartOutlined,
  ClockCircleOutlined,
  DollarOutlined,
  HistoryOutlined,
  PercentageOutlined,
  SendOutlined,
  TeamOutlined,
} from '@ant-design/icons';
import { useAuthStore } from '../../core/useAuthStore';
import RouteChart from './RouteChart';
import { ringOption, trendOption } from './charts';
import { loadRouteStats } from './routeStatsApi';
import { allGatewayCost, PERIODS, yuanText, type RouteStatsData } from './routeStatsData';
import { MemberTable, RecentTable } from './RouteTables';
import ScreenTitle from '../../core/ScreenTitle';

const EMPTY: RouteStatsData = { overview: null, daily: [], members: [], recent: [] };

function Refusal() {
  const navigate = useNavigate();
  return (
    <main style={{ textAlign: 'center', padding: 80 }}>
      <ScreenTitle look={3}>⚠️ 权限不足</ScreenTitle>
      <Typography.Paragraph>仅超级管理员可以访问此页面</Typography.Paragraph>
      <Button type="primary" onClick={() => navigate('/')}>
        返回首页
      </Button>
    </main>
  );
}

function CostCell({ caption, value, color }: { caption: string; value: number; color: string }) {
  return (
    <Col span={8} style={{ textAlign: 'center' }}>
      <Typography.Text type="secondary">{caption}</Typography.Text>
      <div style={{ fontSize: 28, fontWeight: 600, color }}>{`¥${yuanText(value)}`}</div>
    </Col>
  );
}

function Figures({ data }: { data: RouteStatsData }) {
  const { token } = theme.useToken();
  const overview = data.overview!;
  const colours = useMemo(
    () => ({
      gateway: token.colorError,
      direct: token.colorSuccess,
      border: token.colorBgContainer,
    }),
    [token.colorError, token.colorSuccess, token.colorBgContainer],
  );
  const ring = useMemo(
    () => ringOption(overview.openclaw_count, overview.direct_count, colours),
    [overview.openclaw_count, overview.direct_count, colours],
  );
  const trend = useMemo(() => trendOption(data.daily, colours), [data.daily, colours]);
  const green = { content: { color: token.colorSuccessText } };
  const cards: (StatisticProps & { title: string })[] = [
    { title: '总请求数', value: overview.total_requests, prefix: <SendOutlined /> },
    {
      title: '成本节省率',
      value: overview.cost_saving_rate,
      precision: 1,
      suffix: '%',
      prefix: <PercentageOutlined />,
      styles: green,
    },
    {
      title: '节省金额',
      // The text, not the number: the statistic would cut the digits instead of rounding them.
      value: yuanText(overview.saved_cost),
      prefix: (
        <>
          <DollarOutlined /> ¥
        </>
      ),
      styles: green,
    },
    {
      title: '平均响应时间',
      value: overview.avg_response_time_ms,
      suffix: 'ms',
      prefix: <ClockCircleOutlined />,
    },
  ];
  return (
    <Space orientation="vertical" size={16} style={{ width: '100%' }}>
      <Row gutter={[16, 16]}>
        {cards.map(({ title, ...figure }) => (
          <Col key={title} xs={24} sm={12} lg={6}>
            <Card>
              <Statistic title={title} {...figure} />
            </Card>
          </Col>
        ))}
      </Row>
      <Card title="💰 成本对比分析">
        <Row>
          <CostCell
            caption="如果全部走 OpenClaw"
            value={allGatewayCost(overview.total_requests)}
            color={token.colorErrorText}
          />
          <CostCell
            caption="实际成本（智能路由）"
            value={overview.total_cost}
            color={token.colorSuccessText}
          />
          <CostCell caption="节省金额" value={overview.saved_cost} color={token.colorPrimary} />
        </Row>
      </Card>
      <Row gutter={16}>
        <Col xs={24} lg={8}>
          <Card title="📊 路由分布">
            <RouteChart option={ring} height={200} label="路由分布" />
            <Space style={{ justifyContent: 'center', width: '100%' }}>
              <span
                style={{ color: token.colorError }}
              >{`OpenClaw: ${overview.openclaw_count}`}</span>
              <span
                style={{ color: token.colorSuccess }}
              >{`Direct: ${overview.direct_count}`}</span>
            </Space>
          </Card>
        </Col>
        <Col xs={24} lg={16}>
          <Card title="📈 每日趋势">
            <RouteChart option={trend} height={250} label="每日趋势" />
          </Card>
        </Col>
      </Row>
      <Card
        title={
          <Space>
            <TeamOutlined />
            成员统计
          </Space>
        }
      >
        <MemberTable members={data.members} />
      </Card>
      <Card
        title={
          <Space>
            <HistoryOutlined />
            最近记录
          </Space>
        }
      >
        <RecentTable records={data.recent} />
      </Card>
    </Space>
  );
}

function Statistics() {
  const navigate = useNavigate();
  const { token } = theme.useToken();
  const session = useAuthStore((s) => s.token);
  const [days, setDays] = useState(7);
  const [loading, setLoading] = useState(true);
  const [data, setData] = useState<RouteStatsData>(EMPTY);

  useEffect(() => {
    if (!session) return;
    let stale = false;
    setLoading(true);
    loadRouteStats(session, days)
      .then((next) => {
        if (!stale) setData(next);
      })
      .catch((error) => console.error('加载统计数据失败:', error))
      .finally(() => {
        if (!stale) setLoading(false);
      });
    return () => {
      stale = true;
    };
  }, [session, days]);

  const empty = !data.overview || !data.overview.total_requests;
  return (
    <main style={{ padding: 24, minHeight: '100vh', background: token.colorBgLayout }}>
      <div style={{ display: 'flex', alignItems: 'center', marginBottom: 16 }}>
        <BarChartOutlined style={{ fontSize: 24, color: token.colorPrimary, marginRight: 8 }} />
        <ScreenTitle look={3} style={{ margin: 0, flex: 1 }}>
          路由统计分析
        </ScreenTitle>
        <Space>
          <Select
            aria-label="统计周期"
            style={{ width: 120 }}
            value={days}
            options={PERIODS}
            onChange={setDays}
          />
          <Button onClick={() => navigate('/')}>返回首页</Button>
        </Space>
      </div>
      {loading ? (
        <div style={{ textAlign: 'center', padding: 80 }}>
          <Spin size="large" />
        </div>
      ) : empty ? (
        <Card>
          <Empty description="暂无统计数据" />
        </Card>
      ) : (
        <Figures data={data} />
      )}
    </main>
  );
}

export default function RouteStats() {
  const role = useAuthStore((s) => s.user?.role);
  return role === 'super_admin' ? <Statistics /> : <Refusal />;
}
