import {
  Button,
  Card,
  Checkbox,
  Divider,
  Form,
  Input,
  Space,
  Switch,
  Typography,
  theme,
  type FormInstance,
} from 'antd';
import { RocketOutlined, ThunderboltOutlined } from '@ant-design/icons';
import type { QuickFormValues } from './quickApi';
import { PREFERRED_ROLES, type ScenarioTemplate } from './templates';
import TemplateGrid from './TemplateGrid';

interface Props {
  form: FormInstance<QuickFormValues>;
  template: ScenarioTemplate | null;
  busy: boolean;
  onChoose: (template: ScenarioTemplate) => void;
  onBuild: () => void;
}

const TASK_PLACEHOLDER =
  '请详细描述您的任务需求...\n\n例如：开发一个博客系统，需要用户注册登录、文章发布、评论互动、后台管理等功能';

function PresetCards({ template }: { template: ScenarioTemplate }) {
  const { token } = theme.useToken();
  return (
    <Form.Item label="预设角色">
      <Space orientation="vertical" style={{ width: '100%' }}>
        {template.presets.map((p) => (
          <div
            key={p.memberName}
            style={{
              padding: 12,
              borderRadius: token.borderRadius,
              background: token.colorFillTertiary,
            }}
          >
            <Space>
              <span>{p.roleIcon}</span>
              <Typography.Text strong>{p.roleName}</Typography.Text>
              <Typography.Text type="secondary">{p.memberName}</Typography.Text>
            </Space>
            <div>
              <Typography.Text style={{ fontSize: 12 }}>{p.responsibilities}</Typography.Text>
            </div>
          </div>
        ))}
      </Space>
    </Form.Item>
  );
}

/** Templates, the task and the build options. */
export default function QuickForm({ form, template, busy, onChoose, onBuild }: Props) {
  const { token } = theme.useToken();
  return (
    <Card>
      <Typography.Title level={4}>
        <RocketOutlined /> 选择场景模板
      </Typography.Title>
      <Typography.Paragraph type="secondary">
        点击模板快速开始，或自定义您的需求
      </Typography.Paragraph>
      <TemplateGrid chosenId={template?.id ?? null} onChoose={onChoose} />
      <Divider />
      <div style={{ textAlign: 'center', marginBottom: 16 }}>
        <ThunderboltOutlined style={{ fontSize: 40, color: token.colorPrimary }} />
        <Typography.Title level={4}>
          {template ? '已选择模板，可进一步调整' : '让 AI 为您组建专属Orvanta'}
        </Typography.Title>
        <Typography.Text type="secondary">
          {template
            ? '模板已填充基本信息，您可以根据需要修改'
            : '描述您的任务需求，AI 将自动分析并创建最优的协作团队'}
        </Typography.Text>
      </div>
      <Form form={form} layout="vertical" initialValues={{ allowModelReuse: true }}>
        <Form.Item
          name="task"
          label="任务描述"
          rules={[{ required: true, message: '请描述您的任务需求' }]}
        >
          <Input.TextArea rows={6} showCount maxLength={5000} placeholder={TASK_PLACEHOLDER} />
        </Form.Item>
        <Form.Item name="groupName" label="群组名称（可选）">
          <Input placeholder="AI 会根据任务自动生成名称" />
        </Form.Item>
        {template && template.presets.length > 0 && <PresetCards template={template} />}
        {!template && (
          <Form.Item name="preferredRoles" label="偏好角色（可选）">
            <Checkbox.Group options={[...PREFERRED_ROLES]} />
          </Form.Item>
        )}
        <Form.Item
          name="allowModelReuse"
          label="允许模型复用"
          valuePropName="checked"
          extra="开启后，同一个模型可以扮演多个角色，适用于模型资源有限的场景"
        >
          <Switch checkedChildren="允许" unCheckedChildren="禁止" />
        </Form.Item>
        <Button
          type="primary"
          size="large"
          block
          icon={<RocketOutlined />}
          loading={busy}
          onClick={onBuild}
        >
          智能生成Orvanta
        </Button>
      </Form>
    </Card>
  );
}
