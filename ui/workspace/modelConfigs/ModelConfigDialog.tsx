import { useEffect, useState } from 'react';
import {
  App,
  AutoComplete,
  Form,
  Input,
  Modal,
  Select,
  Space,
  Switch,
  Tag,
  Typography,
  theme,
} from 'antd';
import { ApiOutlined } from '@ant-design/icons';
import type { ModelConfig } from './modelConfig';
import {
  configFromValues,
  defaultModelSuggestions,
  newConfigValues,
  providerDefaults,
  providerOptions,
  valuesForModelType,
  valuesOfConfig,
  type ModelConfigFormValues,
  type ModelType,
} from './modelConfigForm';
import { useModelConfigStore } from './useModelConfigStore';

interface Props {
  open: boolean;
  /** The configuration being edited; none for a new one. */
  editing: ModelConfig | null;
  onClose: () => void;
}

const MODEL_TYPE_OPTIONS = [
  {
    value: 'local',
    label: (
      <Space>
        <Tag color="cyan">🏠 本地模型</Tag>
        <Typography.Text type="secondary">免费、无限量、需本地部署</Typography.Text>
      </Space>
    ),
  },
  {
    value: 'cloud',
    label: (
      <Space>
        <Tag color="purple">☁️ 云端模型</Tag>
        <Typography.Text type="secondary">付费、稳定、功能强大</Typography.Text>
      </Space>
    ),
  },
];

export default function ModelConfigDialog({ open, editing, onClose }: Props) {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const [form] = Form.useForm<ModelConfigFormValues>();
  const [saving, setSaving] = useState(false);
  const addConfig = useModelConfigStore((s) => s.addConfig);
  const updateConfig = useModelConfigStore((s) => s.updateConfig);
  const modelType: ModelType = Form.useWatch('modelType', form) ?? 'cloud';
  const provider: string = Form.useWatch('provider', form) ?? '';
  const models: string[] = Form.useWatch('models', form) ?? [];
  const typedDefault: string | undefined = Form.useWatch('defaultModel', form);
  // The edited configuration's key stays on the server; an empty field keeps it.
  const keyStored = Boolean(editing?.hasApiKey);

  useEffect(() => {
    if (!open) return;
    form.resetFields();
    form.setFieldsValue(editing ? valuesOfConfig(editing) : newConfigValues());
  }, [open, editing, form]);

  const close = () => {
    form.resetFields();
    onClose();
  };

  const save = async () => {
    let values: ModelConfigFormValues;
    try {
      values = await form.validateFields();
    } catch (error) {
      console.error('保存失败:', error);
      return;
    }
    setSaving(true);
    try {
      const config = configFromValues({ ...form.getFieldsValue(true), ...values });
      if (editing) {
        await updateConfig(editing.id, config);
        message.success('配置已更新');
      } else {
        await addConfig(config);
        message.success('配置已添加');
      }
      close();
    } catch (error) {
      console.error('保存失败:', error);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      open={open}
      width={600}
      title={
        <Space>
          <ApiOutlined />
          {editing ? '编辑配置' : '添加配置'}
        </Space>
      }
      okText="保存"
      cancelText="取消"
      confirmLoading={saving}
      onOk={save}
      onCancel={close}
      forceRender
    >
      <Form form={form} name="modelConfig" layout="vertical" preserve={false}>
        <Form.Item
          name="name"
          label="配置名称"
          rules={[{ required: true, message: '请输入配置名称' }]}
        >
          <Input placeholder="如：我的本地Ollama、腾讯云-GLM5、OpenAI主账号" />
        </Form.Item>
        <Form.Item name="modelType" label="模型类型" rules={[{ required: true }]}>
          <Select
            options={MODEL_TYPE_OPTIONS}
            disabled={Boolean(editing)}
            onChange={(type: ModelType) => form.setFieldsValue(valuesForModelType(type))}
          />
        </Form.Item>
        <Form.Item name="provider" label="提供商" rules={[{ required: true }]}>
          <Select
            options={providerOptions(modelType)}
            onChange={(provider: string) => form.setFieldsValue(providerDefaults(provider))}
          />
        </Form.Item>
        {modelType === 'cloud' ? (
          <Form.Item
            name="apiKey"
            label="API Key"
            extra={keyStored ? '已设置：留空则保持不变' : undefined}
            rules={[{ required: !keyStored, message: '请输入 API Key' }]}
          >
            <Input.Password
              placeholder={keyStored ? '已设置' : 'sk-xxxxxxxxxxxxxxxx 或其他格式的密钥'}
            />
          </Form.Item>
        ) : (
          <div
            style={{
              background: token.colorInfoBg,
              padding: '8px 12px',
              borderRadius: 6,
              marginBottom: 16,
            }}
          >
            🏠 本地模型无需 API Key，请确保 Ollama 服务已启动
          </div>
        )}
        <Form.Item
          name="baseUrl"
          label="API Base URL"
          rules={[{ required: true, message: '请输入 Base URL' }]}
        >
          <Input placeholder="https://api.example.com/v1" />
        </Form.Item>
        <Form.Item
          name="models"
          label="可用模型"
          rules={[{ required: true, message: '请选择或输入模型' }]}
        >
          <Select
            mode="tags"
            tokenSeparators={[',', '，']}
            placeholder="选择或输入模型名称"
            options={providerDefaults(provider).models.map((m) => ({ value: m }))}
          />
        </Form.Item>
        <Form.Item
          name="defaultModel"
          label="默认模型"
          rules={[{ required: true, message: '请输入或选择默认模型' }]}
        >
          <AutoComplete
            options={defaultModelSuggestions(models, typedDefault)}
            placeholder="输入或选择默认模型"
          />
        </Form.Item>
        <Form.Item name="description" label="备注（可选）">
          <Input.TextArea rows={2} placeholder="配置说明..." />
        </Form.Item>
        <Form.Item
          name="enableTools"
          label="启用工具调用"
          valuePropName="checked"
          extra="启用后，对话将通过 OpenClaw Gateway 转发，AI 可以执行文件操作、命令等任务"
        >
          <Switch checkedChildren="启用" unCheckedChildren="禁用" />
        </Form.Item>
        <Form.Item
          name="enableThinking"
          label="启用深度思考"
          valuePropName="checked"
          extra="启用后，AI 会进行更深层次的推理思考（适用于复杂任务）"
        >
          <Switch checkedChildren="启用" unCheckedChildren="禁用" />
        </Form.Item>
      </Form>
    </Modal>
  );
}
