// The create or edit dialog of a role with its permission ticks grouped by module.
import { Checkbox, Divider, Form, Input, Modal, type FormInstance } from 'antd';
import {
  moduleFullyTicked,
  withModule,
  type PermissionsByModule,
  type Role,
  type RoleBody,
} from './permissionsApi';

function ModuleTicks({
  modules,
  value = [],
  onChange,
}: {
  modules: PermissionsByModule;
  value?: RoleBody['permission_ids'];
  onChange?: (next: RoleBody['permission_ids']) => void;
}) {
  return (
    <>
      {Object.entries(modules).map(([module, permissions]) => (
        <div key={module}>
          <Divider titlePlacement="start">{module}</Divider>
          <Checkbox
            checked={moduleFullyTicked(value, permissions)}
            onChange={(e) => onChange?.(withModule(value, permissions, e.target.checked))}
          >
            全选
          </Checkbox>
          {permissions.map((p) => (
            <Checkbox
              key={p.id}
              checked={value.includes(p.id)}
              onChange={(e) =>
                onChange?.(e.target.checked ? [...value, p.id] : value.filter((id) => id !== p.id))
              }
            >
              {p.name}
            </Checkbox>
          ))}
        </div>
      ))}
    </>
  );
}

export default function RoleDialog({
  form,
  open,
  editing,
  modules,
  saving,
  onOk,
  onCancel,
}: {
  form: FormInstance<RoleBody>;
  open: boolean;
  editing: Role | null;
  modules: PermissionsByModule;
  saving: boolean;
  onOk: () => void;
  onCancel: () => void;
}) {
  const locked = !!editing?.is_system;
  return (
    <Modal
      title={editing ? '编辑角色' : '创建角色'}
      open={open}
      width={600}
      confirmLoading={saving}
      onOk={onOk}
      onCancel={onCancel}
      forceRender
    >
      <Form form={form} layout="vertical">
        <Form.Item
          name="name"
          label="角色代码"
          extra="角色代码只能包含字母、数字和下划线"
          rules={[{ required: true, message: '请输入角色代码' }]}
        >
          <Input placeholder="custom_role" disabled={!!editing} />
        </Form.Item>
        <Form.Item
          name="display_name"
          label="显示名称"
          rules={[{ required: true, message: '请输入显示名称' }]}
        >
          <Input placeholder="自定义角色" disabled={locked} />
        </Form.Item>
        <Form.Item name="description" label="描述">
          <Input.TextArea rows={2} placeholder="角色描述..." disabled={locked} />
        </Form.Item>
        <Form.Item name="permission_ids" label="权限">
          <ModuleTicks modules={modules} />
        </Form.Item>
      </Form>
    </Modal>
  );
}
