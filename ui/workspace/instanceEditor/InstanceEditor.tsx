import { memo, useMemo, useRef, useState } from 'react';
import {
  App,
  AutoComplete,
  Button,
  Divider,
  Drawer,
  Form,
  Input,
  InputNumber,
  Radio,
  Select,
  Space,
} from 'antd';
import { ApartmentOutlined, InfoCircleOutlined } from '@ant-design/icons';
import { useAuthStore } from '../../core/useAuthStore';
import { useInstanceStore, type InstanceRecord } from '../../core/useInstanceStore';
import { errorText } from '../../core/errors';
import {
  PRESET_GROUPS,
  buildInstanceChange,
  editorConfigOptions,
  fieldError,
  firstEditorError,
  initialEditorValues,
  type EditorValues,
} from './instanceForms';
import { useModelConfigStore } from '../modelConfigs/useModelConfigStore';

interface Props {
  open: boolean;
  /** The instance being edited; none for a new one. */
  instance: InstanceRecord | null;
  onClose: () => void;
}

/** An antd rule that runs the editor's own checks for one field. */
const rule = (field: keyof EditorValues) => ({
  validator: (_: unknown, value: unknown) => {
    const message = fieldError(field, value);
    return message ? Promise.reject(new Error(message)) : Promise.resolve();
  },
});

function InstanceEditor({ open, instance, onClose }: Props) {
  const { message } = App.useApp();
  const [form] = Form.useForm<EditorValues>();
  const initial = useMemo(() => initialEditorValues(instance ?? undefined), [instance]);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const mode = Form.useWatch('connectionMode', form) ?? initial.connectionMode;
  const groupText: string | undefined = Form.useWatch('group', form);
  const configs = useModelConfigStore((s) => s.configs);
  const userId = useAuthStore((s) => s.user?.id);
  const addInstance = useInstanceStore((s) => s.addInstance);
  const updateInstance = useInstanceStore((s) => s.updateInstance);

  const { own, shared } = editorConfigOptions(configs, userId);
  const groupOptions = PRESET_GROUPS.filter((g) =>
    g.toLowerCase().includes((groupText ?? '').toLowerCase()),
  ).map((g) => ({ value: g }));

  const save = async () => {
    if (savingRef.current) return;
    const values: EditorValues = { ...initial, ...form.getFieldsValue(true) };
    try {
      await form.validateFields();
    } catch {
      message.error(firstEditorError(values) ?? '请检查输入');
      return;
    }
    savingRef.current = true;
    setSaving(true);
    try {
      const change = buildInstanceChange(values, initial);
      if (instance) {
        await updateInstance(instance.id, change);
        message.success('实例已更新');
      } else {
        await addInstance(change as InstanceRecord);
        message.success('实例已添加');
      }
      onClose();
    } catch (error) {
      message.error(`保存失败: ${errorText(error, '')}`);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  return (
    <Drawer
      open={open}
      size={480}
      title={instance ? '编辑实例' : '添加实例'}
      onClose={onClose}
      extra={
        <Space>
          <Button onClick={onClose}>取消</Button>
          <Button type="primary" loading={saving} onClick={save}>
            保存
          </Button>
        </Space>
      }
    >
      <Form form={form} name="instanceEditor" layout="vertical" initialValues={initial}>
        <Divider titlePlacement="start">
          <InfoCircleOutlined /> 基本信息
        </Divider>
        <Form.Item name="name" label="实例名称" required rules={[rule('name')]}>
          <Input placeholder="如：主控制中心、开发服务器" />
        </Form.Item>
        <Form.Item name="connectionMode" label="连接方式" required rules={[rule('connectionMode')]}>
          <Radio.Group optionType="button" buttonStyle="solid">
            <Radio.Button value="host-port">IP/域名 + Token</Radio.Button>
            <Radio.Button value="url">完整 URL</Radio.Button>
          </Radio.Group>
        </Form.Item>
        {mode === 'url' ? (
          <Form.Item
            name="instanceUrl"
            label="实例 URL"
            required
            rules={[rule('instanceUrl')]}
            extra="支持 http:// 或 https:// 开头的完整 URL"
          >
            <Input placeholder="https://claw.example.com/?token=your-token" />
          </Form.Item>
        ) : (
          <>
            <Space align="start" style={{ display: 'flex' }}>
              <Form.Item
                name="host"
                label="服务器地址"
                required
                rules={[rule('host')]}
                style={{ width: 300 }}
              >
                <Input placeholder="192.168.1.100 或 claw.example.com" />
              </Form.Item>
              <Form.Item name="port" label="端口" required rules={[rule('port')]}>
                <InputNumber min={1} max={65535} precision={0} style={{ width: 120 }} />
              </Form.Item>
            </Space>
            <Form.Item
              name="token"
              label="OpenClaw Token"
              extra="用于访问受保护的 OpenClaw 实例（可选）"
            >
              <Input.Password placeholder="your-openclaw-token" autoComplete="off" />
            </Form.Item>
          </>
        )}
        <Divider titlePlacement="start">
          <ApartmentOutlined /> 组织配置
        </Divider>
        <Form.Item name="group" label="分组" required rules={[rule('group')]}>
          <AutoComplete options={groupOptions} placeholder="选择或输入分组" />
        </Form.Item>
        <Form.Item name="boundModelConfigId" label="绑定模型配置" extra="选择此实例使用的模型配置">
          <Select
            allowClear
            placeholder="选择模型配置"
            options={[
              { label: '我的大模型', options: own },
              { label: '共享的大模型', options: shared },
            ]}
          />
        </Form.Item>
      </Form>
    </Drawer>
  );
}

export default memo(InstanceEditor);
