import { memo, useState } from 'react';
import { Alert, App, Form, Input, Modal, Select, Space } from 'antd';
import { CloudServerOutlined } from '@ant-design/icons';
import { platformInstancesApi } from '../../core/api';
import { useInstanceStore } from '../../core/useInstanceStore';
import { errorText } from '../../core/errors';
import {
  MANAGED_PROVIDERS,
  buildManagedInstanceBody,
  dialogConfigOptions,
  type ManagedInstanceValues,
} from './instanceForms';
import { useModelConfigStore } from '../modelConfigs/useModelConfigStore';

interface Props {
  open: boolean;
  onClose: () => void;
}

/** Delay before the instance statuses are refreshed after a managed instance was requested. */
export const REFRESH_AFTER_CREATE_MS = 3000;

function PlatformInstanceCreateDialog({ open, onClose }: Props) {
  const { message } = App.useApp();
  const [form] = Form.useForm<ManagedInstanceValues & { modelSource: 'my' | 'shared' }>();
  const [useShared, setUseShared] = useState(false);
  const [creating, setCreating] = useState(false);
  const configs = useModelConfigStore((s) => s.configs);
  const { platform, others } = dialogConfigOptions(configs);

  const reset = () => {
    form.resetFields();
    setUseShared(false);
  };

  const cancel = () => {
    reset();
    onClose();
  };

  const changeSource = (source: 'my' | 'shared') => {
    setUseShared(source === 'shared');
    form.setFieldsValue({
      modelConfigId: undefined,
      model_provider: undefined,
      api_key: undefined,
      base_url: undefined,
    });
  };

  const confirm = async () => {
    try {
      await form.validateFields();
    } catch {
      return;
    }
    setCreating(true);
    try {
      const values = form.getFieldsValue(true) as ManagedInstanceValues;
      await platformInstancesApi.create(
        buildManagedInstanceBody(useShared ? values : { ...values, modelConfigId: undefined }),
      );
      message.success('Orvanta实例创建中，请到「平台实例」页面查看状态');
      reset();
      onClose();
      // By then the new instance usually runs: the list takes it in (the home list and the groups
      // screen offer running managed instances) and the statuses are checked again.
      setTimeout(() => {
        const store = useInstanceStore.getState();
        void store.loadConfig();
        void store.refreshAllInstanceStatus();
      }, REFRESH_AFTER_CREATE_MS);
    } catch (error) {
      message.error(`创建失败: ${errorText(error, '')}`);
    } finally {
      setCreating(false);
    }
  };

  return (
    <Modal
      open={open}
      width={500}
      title={
        <Space>
          <CloudServerOutlined />
          创建Orvanta实例
        </Space>
      }
      okText="创建实例"
      cancelText="取消"
      confirmLoading={creating}
      onOk={confirm}
      onCancel={cancel}
      forceRender
    >
      <Alert
        type="info"
        showIcon
        style={{ marginBottom: 16 }}
        title="只需提供您的模型 API Key 或选择共享模型，平台将自动创建专属 OpenClaw 实例"
      />
      <Form
        form={form}
        name="managedInstance"
        layout="vertical"
        initialValues={{ modelSource: 'my' }}
      >
        <Form.Item
          name="name"
          label="实例名称"
          rules={[{ required: true, message: '请输入实例名称' }]}
        >
          <Input placeholder="我的专属实例" />
        </Form.Item>
        <Form.Item name="modelSource" label="模型来源" rules={[{ required: true }]}>
          <Select
            onChange={changeSource}
            options={[
              { value: 'my', label: '我的API Key' },
              { value: 'shared', label: '共享的模型' },
            ]}
          />
        </Form.Item>
        {useShared ? (
          <Form.Item
            name="modelConfigId"
            label="选择共享模型"
            rules={[{ required: true, message: '请选择共享模型' }]}
          >
            <Select
              placeholder="选择共享的模型"
              options={[
                { label: '平台模型', options: platform },
                { label: '其他用户共享', options: others },
              ]}
            />
          </Form.Item>
        ) : (
          <>
            <Form.Item
              name="model_provider"
              label="模型提供商"
              rules={[{ required: true, message: '请选择模型提供商' }]}
            >
              <Select
                placeholder="选择提供商"
                options={MANAGED_PROVIDERS.map(([value, label]) => ({ value, label }))}
              />
            </Form.Item>
            <Form.Item
              name="api_key"
              label="API Key"
              rules={[{ required: true, message: '请输入 API Key' }]}
            >
              <Input.Password placeholder="sk-xxxxxxxxxxxxxxxx" autoComplete="off" />
            </Form.Item>
            <Form.Item
              name="base_url"
              label="Base URL"
              rules={[{ required: true, message: '请输入 API Base URL' }]}
              extra="如：https://api.example.com/v1"
            >
              <Input placeholder="https://api.example.com/v1" />
            </Form.Item>
            <Form.Item
              name="models"
              label="可用模型"
              extra="用逗号分隔多个模型，如：gpt-4, gpt-3.5-turbo"
            >
              <Input placeholder="gpt-4, gpt-3.5-turbo" />
            </Form.Item>
            <Form.Item name="default_model" label="默认模型">
              <Input placeholder="gpt-4" />
            </Form.Item>
          </>
        )}
      </Form>
    </Modal>
  );
}

export default memo(PlatformInstanceCreateDialog);
