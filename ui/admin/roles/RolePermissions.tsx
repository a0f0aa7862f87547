// Roles and the permissions assigned to them.
import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import {
  Alert,
  App,
  Button,
  Card,
  Collapse,
  Form,
  Popconfirm,
  Space,
  Table,
  Tag,
  Typography,
  theme,
} from 'antd';
import { ArrowLeftOutlined, PlusOutlined, SafetyOutlined } from '@ant-design/icons';
import { detailOf, errorText } from '../../core/errors';
import RoleDialog from './RoleDialog';
import {
  permissionsApi,
  type PermissionsByModule,
  type Role,
  type RoleBody,
} from './permissionsApi';
import ScreenTitle from '../../core/ScreenTitle';

/** The text of a failure: its message, else the `detail` of a refusal. */
function failureText(error: unknown, fallback: string): string {
  return errorText(error, detailOf(error) ?? fallback);
}

export default function RolePermissions() {
  const navigate = useNavigate();
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const [form] = Form.useForm<RoleBody>();
  const [roles, setRoles] = useState<Role[]>([]);
  const [modules, setModules] = useState<PermissionsByModule>({});
  const [loading, setLoading] = useState(false);
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState<Role | null>(null);
  const [saving, setSaving] = useState(false);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const [nextRoles, nextModules] = await Promise.all([
        permissionsApi.listRoles(),
        permissionsApi.getPermissionsByModule(),
      ]);
      setRoles(nextRoles);
      setModules(nextModules);
    } catch (error) {
      message.error(`加载数据失败: ${errorText(error, '')}`);
    } finally {
      setLoading(false);
    }
  }, [message]);

  useEffect(() => {
    void load();
  }, [load]);

  const openDialog = (role: Role | null) => {
    setEditing(role);
    form.resetFields();
    form.setFieldsValue(
      role
        ? {
            name: role.name,
            display_name: role.display_name,
            description: role.description ?? '',
            permission_ids: (role.permissions ?? []).map((p) => p.id),
          }
        : { permission_ids: [] },
    );
    setOpen(true);
  };

  const save = async () => {
    setSaving(true);
    try {
      await form.validateFields();
      const values = form.getFieldsValue(true) as RoleBody;
      const body: RoleBody = { ...values, permission_ids: values.permission_ids ?? [] };
      if (editing) {
        await permissionsApi.updateRole(editing.id, body);
        message.success('角色更新成功');
      } else {
        await permissionsApi.createRole(body);
        message.success('角色创建成功');
      }
      setOpen(false);
      void load();
    } catch (error) {
      message.error(failureText(error, '保存失败'));
    } finally {
      setSaving(false);
    }
  };

  const remove = async (role: Role) => {
    try {
      await permissionsApi.deleteRole(role.id);
      message.success('角色已删除');
      void load();
    } catch (error) {
      message.error(`删除失败: ${errorText(error, '')}`);
    }
  };

  return (
    <main style={{ padding: 24, minHeight: '100vh', background: token.colorBgLayout }}>
      <Button icon={<ArrowLeftOutlined />} onClick={() => navigate('/')}>
        返回
      </Button>
      <ScreenTitle look={3} style={{ marginTop: 16 }}>
        <SafetyOutlined style={{ color: token.colorPrimary, marginRight: 8 }} />
        角色权限管理
      </ScreenTitle>
      <Typography.Paragraph type="secondary">
        管理系统角色和权限，细化到操作按钮级别
      </Typography.Paragraph>
      <Alert
        showIcon
        type="info"
        style={{ marginBottom: 16 }}
        title="权限系统说明"
        description="系统内置角色可以修改权限分配，但不能修改名称、描述和删除。您可以创建自定义角色并分配权限。"
      />
      <Card style={{ marginBottom: 16 }}>
        <Button
          type="primary"
          icon={<PlusOutlined />}
          style={{ marginBottom: 16 }}
          onClick={() => openDialog(null)}
        >
          创建角色
        </Button>
        <Table<Role>
          rowKey="id"
          loading={loading}
          dataSource={roles}
          pagination={false}
          columns={[
            { title: '角色名称', dataIndex: 'display_name' },
            {
              title: '角色代码',
              key: 'name',
              render: (_, role) => (
                <Space>
                  <Tag color="blue">{role.name}</Tag>
                  {role.is_system && <Tag color="orange">系统</Tag>}
                </Space>
              ),
            },
            { title: '描述', dataIndex: 'description' },
            { title: '权限数量', key: 'count', render: (_, role) => role.permissions?.length ?? 0 },
            {
              title: '状态',
              dataIndex: 'is_active',
              render: (active: boolean) =>
                active ? <Tag color="success">启用</Tag> : <Tag>禁用</Tag>,
            },
            {
              title: '操作',
              key: 'actions',
              render: (_, role) => (
                <Space>
                  <Button type="text" size="small" onClick={() => openDialog(role)}>
                    编辑
                  </Button>
                  {!role.is_system && (
                    <Popconfirm title="确定删除此角色?" onConfirm={() => remove(role)}>
                      <Button type="text" size="small" danger>
                        删除
                      </Button>
                    </Popconfirm>
                  )}
                </Space>
              ),
            },
          ]}
        />
      </Card>
      <Card title="权限列表">
        <Collapse
          items={Object.entries(modules).map(([module, permissions]) => ({
            key: module,
            label: module,
            children: permissions.map((p) => <Tag key={p.id}>{`${p.name} (${p.code})`}</Tag>),
          }))}
        />
      </Card>
      <RoleDialog
        form={form}
        open={open}
        editing={editing}
        modules={modules}
        saving={saving}
        onOk={() => void save()}
        onCancel={() => setOpen(false)}
      />
    </main>
  );
}
