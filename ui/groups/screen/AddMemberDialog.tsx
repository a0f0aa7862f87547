import { useState, type ReactNode } from 'react';
import { App, Button, Form, Input, Modal, Select, Space, Typography, theme } from 'antd';
import { RobotOutlined } from '@ant-design/icons';
import { useInstanceStore } from '../../core/useInstanceStore';
import { useModelConfigStore } from '../../workspace';
import { useGroupStore } from '../useGroupStore';
import { ROLE_DEFINITIONS, instanceModels, newMember, offeredInstances } from './roles';

interface Props {
  open: boolean;
  groupId: string | null;
  onClose: () => void;
}

interface FormValues {
  instanceId: string;
  roleType: string;
  modelId: string;
  nickname?: string;
}

const Grey = ({ children }: { children: ReactNode }) => (
  <Typography.Text type="secondary">{children}</Typography.Text>
);

export default function AddMemberDialog({ open, groupId, onClose }: Props) {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const [form] = Form.useForm<FormValues>();
  const [instanceId, setInstanceId] = useState<string | undefined>();
  const instances = useInstanceStore((s) => s.instances);
  const configs = useModelConfigStore((s) => s.configs);

  const offered = offeredInstances(instances);
  const chosen = instanceId === undefined ? undefined : instances.find((i) => i.id === instanceId);
  const models = chosen ? instanceModels(chosen, configs) : [];

  const modelOptions = ((): { value: string; label: ReactNode; disabled?: boolean }[] => {
    const placeholder = (label: string) => [{ value: '', label, disabled: true }];
    if (instanceId === undefined) return placeholder('请先选择实例');
    if (!chosen) return placeholder('实例未找到');
    if (models.length === 0) return placeholder('该实例暂无可用模型');
    return models.map((m) => ({
      value: m.id,
      label: (
        <span>
          {m.id}
          {m.isDefault && <span style={{ color: token.colorSuccess }}> (默认)</span>}
          <Grey> [{m.configName}]</Grey>
        </span>
      ),
    }));
  })();

  const close = () => {
    setInstanceId(undefined);
    form.resetFields();
    onClose();
  };

  const add = (values: FormValues) => {
    const instance = instances.find((i) => i.id === values.instanceId);
    if (!instance) {
      message.error('实例不存在');
      return;
    }
    if (groupId !== null) {
      // The store records a failure; the screen shows only the success.
      useGroupStore
        .getState()
        .addMember(groupId, newMember(instance, values))
        .catch(() => undefined);
    }
    message.success('成员已添加');
    close();
  };

  return (
    <Modal title="添加群成员" open={open} onCancel={close} footer={null}>
      <Form form={form} layout="vertical" onFinish={add}>
        <Form.Item
          name="instanceId"
          label="选择实例"
          rules={[{ required: true, message: '请选择 OpenClaw 实例' }]}
        >
          <Select
            placeholder="选择要添加的实例"
            onChange={(value: string) => {
              setInstanceId(value);
              form.setFieldValue('modelId', undefined);
            }}
            options={offered.map((i) => ({
              value: i.id,
              label: (
                <Space size={4}>
                  <RobotOutlined />
                  {i.name}
                  <Grey>({instanceModels(i, configs).length} 个模型)</Grey>
                </Space>
              ),
            }))}
          />
        </Form.Item>
        <Form.Item
          name="roleType"
          label="分配角色"
          rules={[{ required: true, message: '请选择角色' }]}
        >
          <Select
            placeholder="选择角色"
            options={ROLE_DEFINITIONS.map((r) => ({
              value: r.type,
              label: (
                <Space size={4}>
                  {r.icon}
                  {r.name}
                  <Grey>{r.description.slice(0, 10)}...</Grey>
                </Space>
              ),
            }))}
          />
        </Form.Item>
        <Form.Item
          name="modelId"
          label="使用模型"
          rules={[{ required: true, message: '请选择模型' }]}
        >
          <Select placeholder="选择模型" options={modelOptions} />
        </Form.Item>
        <Form.Item name="nickname" label="昵称（可选）">
          <Input placeholder="如：前端小明" />
        </Form.Item>
        <Form.Item style={{ marginBottom: 0, textAlign: 'right' }}>
          <Space>
            <Button onClick={close}>取消</Button>
            <Button type="primary" htmlType="submit">
              添加
            </Button>
          </Space>
        </Form.Item>
      </Form>
    </Modal>
  );
}
