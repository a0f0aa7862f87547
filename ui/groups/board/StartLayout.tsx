import { Button, Card, Col, Row, Typography, theme } from 'antd';
import { RocketOutlined } from '@ant-design/icons';
import { accentGradient } from '../ScreenHeader';

/** The board of a workflow that has not started. */
export default function StartLayout({
  memberCount,
  onOpenStart,
}: {
  memberCount: number;
  onOpenStart: () => void;
}) {
  const { token } = theme.useToken();
  return (
    <div style={{ textAlign: 'center', padding: '40px 24px' }}>
      <RocketOutlined style={{ fontSize: 72, color: token.purple6 }} />
      <Typography.Title level={2}>启动您的项目</Typography.Title>
      <Typography.Paragraph type="secondary" style={{ maxWidth: 640, margin: '0 auto 24px' }}>
        {
          '启动项目后，团队成员将按照预设的工作流程自动协作，依次完成需求分析、设计、开发、测试等阶段。 每个阶段的产出物会自动传递给下一阶段的负责人。'
        }
      </Typography.Paragraph>
      <Row gutter={16} justify="center" style={{ marginBottom: 32 }}>
        <Col>
          <Card size="small">
            <strong>{memberCount}</strong> 位成员
          </Card>
        </Col>
        <Col>
          <Card size="small">自动流转</Card>
        </Col>
        <Col>
          <Card size="small">产出物管理</Card>
        </Col>
      </Row>
      <Button
        size="large"
        shape="round"
        icon={<RocketOutlined />}
        onClick={onOpenStart}
        style={{
          background: accentGradient(token),
          color: token.colorTextLightSolid,
          border: 'none',
          height: 52,
          padding: '0 40px',
        }}
      >
        启动项目
      </Button>
    </div>
  );
}
