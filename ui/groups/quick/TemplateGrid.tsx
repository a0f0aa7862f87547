import { memo, type ReactNode } from 'react';
import { Card, Col, Row, Space, Tag, Typography, theme, type GlobalToken } from 'antd';
import {
  BarChartOutlined,
  BulbOutlined,
  CheckCircleFilled,
  CloudOutlined,
  CodeOutlined,
  CustomerServiceOutlined,
  FileTextOutlined,
  ShopOutlined,
} from '@ant-design/icons';
import { SCENARIO_TEMPLATES, type ScenarioTemplate, type TemplateIcon } from './templates';

const ICONS: Record<TemplateIcon, ReactNode> = {
  code: <CodeOutlined />,
  'file-text': <FileTextOutlined />,
  'bar-chart': <BarChartOutlined />,
  bulb: <BulbOutlined />,
  'customer-service': <CustomerServiceOutlined />,
  cloud: <CloudOutlined />,
  shop: <ShopOutlined />,
};

export function templateColour(token: GlobalToken, template: ScenarioTemplate): string {
  return token[`${template.color}6`];
}

interface Props {
  chosenId: string | null;
  onChoose: (template: ScenarioTemplate) => void;
}

/** The scenario templates; one column on narrow windows, up to four on wide ones. */
const TemplateGrid = memo(function TemplateGrid({ chosenId, onChoose }: Props) {
  const { token } = theme.useToken();
  return (
    <Row gutter={[16, 16]}>
      {SCENARIO_TEMPLATES.map((t) => {
        const colour = templateColour(token, t);
        const chosen = t.id === chosenId;
        return (
          <Col key={t.id} xs={24} sm={12} md={8} lg={6}>
            <Card
              size="small"
              role="button"
              aria-pressed={chosen}
              className="qg-template"
              onClick={() => onChoose(t)}
              style={{
                border: chosen ? `2px solid ${colour}` : `1px solid ${token.colorBorderSecondary}`,
              }}
            >
              {chosen && (
                <>
                  <span className="qg-template-stripe" style={{ background: colour }} />
                  <CheckCircleFilled className="qg-template-check" style={{ color: colour }} />
                </>
              )}
              <Space orientation="vertical" size={4}>
                <span style={{ fontSize: 28, color: colour }}>{ICONS[t.icon]}</span>
                <Typography.Text strong>{t.name}</Typography.Text>
                <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                  {t.description}
                </Typography.Text>
                <div>
                  {t.tags.map((tag) => (
                    <Tag key={tag} style={{ fontSize: 11, marginBottom: 4 }}>
                      {tag}
                    </Tag>
                  ))}
                </div>
              </Space>
            </Card>
          </Col>
        );
      })}
    </Row>
  );
});

export default TemplateGrid;
