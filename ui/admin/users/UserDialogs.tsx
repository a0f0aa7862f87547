// The account dialog (create or edit) and the invitation dialog of the users screen.
import { useEffect } from 'react';
import { Button, Form, Input, InputNumber, Modal, Select, Space } from 'antd';
import type { UserRecord } from '../../core/types';
import { PHONE_PATTERN } from '../signIn/phone';
import { EXPIRY_CHOICES, type AccountForm } from './userRecords';

const ACCOUNT_DEFAULTS: AccountForm = { role: 'user' };

export function AccountDialog({
  open,
  editing,
  onSubmit,
  onClose,
}: {
  open: boolean;
  editing: UserRecord | null;
  onSubmit: (values: AccountForm) => void;
  onClose: () => void;
}) {
  const [form] = Form.useForm<AccountForm>();
  useEffect(() => {
    if (!open) return;
    form.resetFields();
    if (editing) {
      form.setFieldsValue({
        username: editing.username,
        password: '',
        nickname: editing.nickname ?? '',
        email: editing.email ?? '',
        phone: editing.phone ?? '',
        monthly_budget_yuan: editing.monthly_budget_yuan ?? null,
      });
    } else {
      form.setFieldsValue(ACCOUNT_DEFAULTS);
    }
  }, [open, editing, form]);

  return (
    <Modal
      title={editing ? '编辑用户' : '创建用户'}
      open={open}
      footer={null}
      onCancel={onClose}
      forceRender
    >
      <Form form={form} layout="vertical" initialValues={ACCOUNT_DEFAULTS} onFinish={onSubmit}>
        <Form.Item
          name="username"
          label="用户名"
          rules={[{ required: true, message: '请输入用户名' }]}
        >
          <Input placeholder="请输入用户名" disabled={!!editing} />
        </Form.Item>
        <Form.Item
          name="password"
          label={editing ? '新密码（留空不修改）' : '密码'}
          rules={editing ? [] : [{ required: true, message: '请输入密码' }]}
        >
          <Input.Password placeholder="请输入密码" autoComplete="new-password" />
        </Form.Item>
        <Form.Item name="nickname" label="昵称">
          <Input placeholder="请输入昵称" />
        </Form.Item>
        <Form.Item name="email" label="邮箱">
          <Input placeholder="请输入邮箱" />
        </Form.Item>
        <Form.Item
          name="phone"
          label="手机号（可选，用于验证码登录）"
          rules={[{ pattern: PHONE_PATTERN, message: '请输入正确的手机号' }]}
        >
          <Input placeholder="请输入手机号" inputMode="numeric" maxLength={11} />
        </Form.Item>
        <Form.Item name="monthly_budget_yuan" label="每月预算（元）">
          <InputNumber min={0} precision={2} placeholder="不限" style={{ width: '100%' }} />
        </Form.Item>
        {!editing && (
          <Form.Item name="role" label="角色" rules={[{ required: true, message: '请选择角色' }]}>
            <Select
              options={[
                { value: 'admin', label: '管理员' },
                { value: 'user', label: '普通用户' },
                { value: 'guest', label: '访客' },
              ]}
            />
          </Form.Item>
        )}
        <Form.Item style={{ marginBottom: 0, textAlign: 'right' }}>
          <Space>
            <Button onClick={onClose}>取消</Button>
            <Button type="primary" htmlType="submit">
              {editing ? '更新' : '创建'}
            </Button>
          </Space>
        </Form.Item>
      </Form>
    </Modal>
  );
}

export interface InviteForm {
  role: string;
  expires_hours?: number;
}

const INVITE_DEFAULTS: InviteForm = { role: 'user', expires_hours: 72 };

export function InviteDialog({
  open,
  onSubmit,
  onClose,
}: {
  open: boolean;
  /** Resolves true when the invitation was made, which resets the form. */
  onSubmit: (values: InviteForm) => Promise<boolean>;
  onClose: () => void;
}) {
  const [form] = Form.useForm<InviteForm>();
  const submit = async (values: InviteForm) => {
    if (await onSubmit(values)) form.resetFields();
  };
  return (
    <Modal title="🔗 生成邀请链接" open={open} footer={null} onCancel={onClose} forceRender>
      <Form
        form={form}
        layout="vertical"
        initialValues={INVITE_DEFAULTS}
        onFinish={(v) => void submit(v)}
      >
        <Form.Item name="role" label="用户角色" rules={[{ required: true }]}>
          <Select
            options={[
              { value: 'user', label: '普通用户' },
              { value: 'guest', label: '访客' },
            ]}
          />
        </Form.Item>
        <Form.Item name="expires_hours" label="有效期（小时）" rules={[{ required: true }]}>
          <Select options={EXPIRY_CHOICES} />
        </Form.Item>
        <Form.Item style={{ marginBottom: 0, textAlign: 'right' }}>
          <Space>
            <Button onClick={onClose}>取消</Button>
            <Button type="primary" htmlType="submit">
              生成并复制链接
            </Button>
          </Space>
        </Form.Item>
      </Form>
    </Modal>
  );
}
